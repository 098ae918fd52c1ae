#include "doshost/files/append_journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"

static constexpr char journalMagic[8] = {'Z', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
static constexpr size_t journalHeadSize = sizeof journalMagic + 3 * 8 + 1;
static constexpr size_t maxJournalSize = journalHeadSize + 128 + 4;

std::string AppendJournalPath(const std::string& hostPath) { return hostPath + "-journal"; }

static void PutLittle(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint64_t GetLittle(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

static uint32_t Checksum(const uint8_t* bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

static size_t EncodeJournal(const AppendJournal& journal, uint8_t* out) {
  std::memcpy(out, journalMagic, sizeof journalMagic);
  PutLittle(out + 8, journal.device, 8);
  PutLittle(out + 16, journal.inode, 8);
  PutLittle(out + 24, static_cast<uint64_t>(journal.sizeBefore), 8);
  out[32] = static_cast<uint8_t>(journal.tailLength);
  std::memcpy(out + journalHeadSize, journal.tail, journal.tailLength);
  size_t length = journalHeadSize + journal.tailLength;
  PutLittle(out + length, Checksum(out, length), 4);
  return length + 4;
}

static bool DecodeJournal(const uint8_t* in, size_t length, AppendJournal& journal) {
  if (length < journalHeadSize + 4 || std::memcmp(in, journalMagic, sizeof journalMagic) != 0) return false;
  journal.device = GetLittle(in + 8, 8);
  journal.inode = GetLittle(in + 16, 8);
  journal.sizeBefore = static_cast<off_t>(GetLittle(in + 24, 8));
  journal.tailLength = in[32];
  if (journal.tailLength > sizeof journal.tail || length != journalHeadSize + journal.tailLength + 4) return false;
  if (journal.sizeBefore < static_cast<off_t>(journal.tailLength)) return false;
  size_t body = journalHeadSize + journal.tailLength;
  if (GetLittle(in + body, 4) != Checksum(in, body)) return false;
  std::memcpy(journal.tail, in + journalHeadSize, journal.tailLength);
  return true;
}

int FlushDirectoryOf(const std::string& path) {
  int fd = HostOpen(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = HostFsync(fd) == 0 ? 0 : errno;
  HostClose(fd);
  if (result == EINVAL || result == ENOTSUP) return 0;
  return result;
}

int WriteAppendJournal(const std::string& journalPath, const AppendJournal& journal) {
  uint8_t bytes[maxJournalSize];
  size_t length = EncodeJournal(journal, bytes);
  int fd = HostOpen(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ssize_t written = HostWrite(fd, bytes, length);
  int result = written < 0 ? errno : static_cast<size_t>(written) < length ? ENOSPC : 0;
  if (result == 0 && HostFsync(fd) != 0) result = errno;
  if (HostClose(fd) != 0 && result == 0) result = errno;
  if (result == 0) result = FlushDirectoryOf(journalPath);
  return result;
}

bool PutBackTail(int fd, off_t sizeBefore, const uint8_t* tail, size_t tailLength) {
  off_t cutAt = sizeBefore - static_cast<off_t>(tailLength);
  if (ftruncate(fd, cutAt) != 0) return false;
  size_t done = 0;
  while (done < tailLength) {
    ssize_t written = pwrite(fd, tail + done, tailLength - done, cutAt + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return fsync(fd) == 0 || errno == EINVAL;
}

int UndoAppendFromJournal(int fd, const std::string& journalPath) {
  int journalFd = HostOpen(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (journalFd < 0) return errno == ENOENT ? 0 : errno;
  uint8_t bytes[maxJournalSize + 1];
  ssize_t got = HostPread(journalFd, bytes, sizeof bytes, 0);
  int readErrno = errno;
  HostClose(journalFd);
  if (got < 0) return readErrno;

  AppendJournal journal;
  struct stat st;
  if (HostFstat(fd, &st) != 0) return errno;
  bool ours = DecodeJournal(bytes, static_cast<size_t>(got), journal) && journal.device == st.st_dev &&
              journal.inode == st.st_ino;
  // A file shorter than the cut was changed by someone else since: nothing
  // of the dead run's block is left to take off.
  off_t cutAt = journal.sizeBefore - static_cast<off_t>(journal.tailLength);
  if (ours && st.st_size >= cutAt) {
    if (HostTruncate(fd, cutAt) != 0) return errno;
    ssize_t written = HostPwrite(fd, journal.tail, journal.tailLength, cutAt);
    if (written < 0) return errno;
    if (static_cast<size_t>(written) < journal.tailLength) return ENOSPC;
    if (HostFsync(fd) != 0) return errno;
  }
  if (HostUnlink(journalPath.c_str()) != 0 && errno != ENOENT) return errno;
  return FlushDirectoryOf(journalPath);
}
