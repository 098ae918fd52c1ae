#include "doshost/files/hard_link_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/safe_open.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"
#include "doshost/text/fnv1a.h"

// The copy: a head of 40 bytes, then the old bytes.
//   0  "ZVUNDO1\n"
//   8  device, 16 inode of the file it belongs to (little-endian, 8 bytes each)
//  24  length of the old bytes
//  32  FNV-1a of the old bytes, 36 FNV-1a of bytes 0 to 35
constexpr char undoMagic[8] = {'Z', 'V', 'U', 'N', 'D', 'O', '1', '\n'};

std::string UndoNameOf(const std::string& name) { return name + ".undo"; }

static void PutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint64_t GetLe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void NameFileInUndoHead(uint8_t* head, const struct stat& st) {
  PutLe(head + 8, st.st_dev, 8);
  PutLe(head + 16, st.st_ino, 8);
  PutLe(head + 36, Fnv1a(std::string_view(reinterpret_cast<const char*>(head), 36)), 4);
}

static void MakeHead(uint8_t* head, const struct stat& st, const std::string& old) {
  std::memcpy(head, undoMagic, sizeof undoMagic);
  PutLe(head + 24, old.size(), 8);
  PutLe(head + 32, Fnv1a(old), 4);
  NameFileInUndoHead(head, st);
}

// The copy that a failure or an ending signal puts back from, in plain
// storage for the exit hook.
struct PendingUndo {
  int undoFd = -1;
  int targetFd = -1;
  int dirFd = -1;
  off_t oldSize = 0;
  char undoName[NAME_MAX + 1] = {};
};
static PendingUndo pendingUndo;

// The old bytes from the copy into the file, flushed, and then the copy goes.
// Async-signal-safe; when any step fails the copy stays for the next run.
static void PutBackFromCopy(void* pending) {
  PendingUndo& undo = *static_cast<PendingUndo*>(pending);
  if (undo.undoFd < 0) return;
  static uint8_t block[65536];
  for (off_t at = 0; at < undo.oldSize;) {
    size_t want = static_cast<size_t>(std::min<off_t>(undo.oldSize - at, sizeof block));
    if (HostPread(undo.undoFd, block, want, static_cast<off_t>(undoHeadSize) + at) != static_cast<ssize_t>(want)) return;
    if (HostPwrite(undo.targetFd, block, want, at) != static_cast<ssize_t>(want)) return;
    at += static_cast<off_t>(want);
  }
  if (HostTruncate(undo.targetFd, undo.oldSize) != 0 || HostFsync(undo.targetFd) != 0) return;
  HostUnlinkAt(undo.dirFd, undo.undoName);
  HostFsync(undo.dirFd);
  undo.undoFd = -1;
}

static void ForgetCopy() {
  RemoveExitHook(PutBackFromCopy, &pendingUndo);
  int fd = pendingUndo.undoFd;
  pendingUndo = PendingUndo{};
  if (fd >= 0) HostClose(fd);
}

// The new list, file.size bytes from file.fd, into file.originalFd.
static HostFailure Rewrite(RecordFile& file) {
  static uint8_t block[65536];
  for (off_t at = 0; at < file.size;) {
    size_t want = static_cast<size_t>(std::min<off_t>(file.size - at, sizeof block));
    ssize_t got = HostPread(file.fd, block, want, at);
    if (got < 0) return CallFailed("read", errno, file.targetPath);
    if (static_cast<size_t>(got) < want) return HostFailure{ErrDiskRead, 0, "read", file.targetPath, {}};
    ssize_t written = HostPwrite(file.originalFd, block, want, at);
    if (written < 0) return CallFailed("write", errno, file.targetPath);
    if (static_cast<size_t>(written) < want) return HostFailure{ErrDiskWrite, ENOSPC, "write", file.targetPath, {}};
    at += static_cast<off_t>(want);
  }
  if (HostTruncate(file.originalFd, file.size) != 0) return CallFailed("truncate", errno, file.targetPath);
  if (HostFsync(file.originalFd) != 0) return CallFailed("fsync", errno, file.targetPath);
  return NoFailure();
}

// The old bytes through a descriptor of their own (the file's may only write).
static HostFailure ReadOld(const RecordFile& file, const struct stat& st, std::string& old) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.originalFd);
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return CallFailed("open", errno, file.targetPath);
  old.resize(static_cast<size_t>(st.st_size));
  ssize_t got = HostPread(reader.Get(), old.data(), old.size(), 0);
  if (got < 0) return CallFailed("read", errno, file.targetPath);
  if (static_cast<size_t>(got) != old.size()) return HostFailure{ErrDiskRead, 0, "read", file.targetPath, {}};
  return NoFailure();
}

static HostFailure MakeCopy(RecordFile& file, const struct stat& st, const std::string& old,
                            const std::string& undoName, const std::string& undoPath);
static HostFailure RewriteUnderCopy(RecordFile& file, const std::string& undoPath);

HostFailure CopyIntoEveryName(RecordFile& file) {
  struct stat st;
  if (HostFstat(file.originalFd, &st) != 0) return CallFailed("stat", errno, file.targetPath);
  std::string old;
  HostFailure failure = ReadOld(file, st, old);
  if (failure.Failed()) return failure;

  std::string undoName = UndoNameOf(file.targetName);
  if (undoName.size() > NAME_MAX) return CallFailed("create", ENAMETOOLONG, file.targetPath);
  std::string undoPath = DirectoryOf(file.targetPath) + "/" + undoName;
  failure = MakeCopy(file, st, old, undoName, undoPath);
  if (failure.Failed()) return failure;
  return RewriteUnderCopy(file, undoPath);
}

// The copy of the old bytes on the disk, flushed with its name, and its
// hook in place. From the copy's name to its hook no ending signal comes
// in: one that arrives meanwhile meets the hook, which takes the copy away
// again.
static HostFailure MakeCopy(RecordFile& file, const struct stat& st, const std::string& old,
                            const std::string& undoName, const std::string& undoPath) {
  ScopedSignalBlock held;
  OpenRequest request;
  request.access = O_RDWR;
  request.create = true;
  request.exclusive = true;
  request.mode = 0600;
  OpenedName undo;
  HostFailure failure = OpenInDirectory(file.dirFd, DirectoryOf(file.targetPath), undoName, request, undo);
  if (failure.Failed()) return failure;
  uint8_t head[undoHeadSize];
  MakeHead(head, st, old);
  std::string bytes(reinterpret_cast<const char*>(head), undoHeadSize);
  bytes += old;
  ssize_t written = HostWrite(undo.fd.Get(), bytes.data(), bytes.size());
  if (written < 0 || static_cast<size_t>(written) < bytes.size()) {
    int writeErrno = written < 0 ? errno : ENOSPC;
    HostUnlinkAt(file.dirFd, undoName.c_str());
    return CallFailed("write", writeErrno, undoPath);
  }
  if (HostFsync(undo.fd.Get()) != 0 || HostFsync(file.dirFd) != 0) {
    int flushErrno = errno;
    HostUnlinkAt(file.dirFd, undoName.c_str());
    return CallFailed("fsync", flushErrno, undoPath);
  }
  pendingUndo.undoFd = undo.fd.Release();
  pendingUndo.targetFd = file.originalFd;
  pendingUndo.dirFd = file.dirFd;
  pendingUndo.oldSize = st.st_size;
  std::memcpy(pendingUndo.undoName, undoName.c_str(), undoName.size() + 1);
  AddExitHook(PutBackFromCopy, &pendingUndo);
  return NoFailure();
}

// The rewrite, with the copy on the disk and its hook in place.
static HostFailure RewriteUnderCopy(RecordFile& file, const std::string& undoPath) {
  HostFailure failure = Rewrite(file);
  if (failure.Failed()) {
    PutBackFromCopy(&pendingUndo);
    ForgetCopy();
    return failure;
  }
  // The commit point: once the copy's name is gone for good, the new list
  // is the list.
  HoldEndingSignals();
  if (HostUnlinkAt(file.dirFd, pendingUndo.undoName) != 0) {
    failure = CallFailed("unlink", errno, undoPath);
    ReleaseEndingSignals();
    PutBackFromCopy(&pendingUndo);
    ForgetCopy();
    return failure;
  }
  ForgetCopy();
  if (HostFsync(file.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    failure = CallFailed("fsync", errno, file.targetPath);
    failure.found = "holds the new list under every name, but a crash may still bring back the old one: "
                    "its directory could not be flushed";
    failure.done = true;
    return failure;
  }
  return NoFailure();
}

HostFailure PutBackInterruptedCopy(const OpenedName& list, bool* putBack) {
  if (putBack != nullptr) *putBack = false;
  if (DirectoryIsShared(list.directory)) return NoFailure();
  const std::string hostPath = list.Path();
  std::string undoName = UndoNameOf(list.name);
  OpenRequest look;
  look.access = O_RDONLY;
  look.mustExist = false;
  look.followLinks = false;
  OpenedName undo;
  if (OpenInDirectory(list.dirFd, list.dirPath, undoName, look, undo).Failed() || !undo.fd.IsOpen())
    return NoFailure();
  if (undo.file.st_uid != geteuid() || undo.file.st_nlink != 1) return NoFailure();  // not ours

  std::string undoPath = list.dirPath + "/" + undoName;
  std::string bytes(static_cast<size_t>(undo.file.st_size), '\0');
  ssize_t got = HostPread(undo.fd.Get(), bytes.data(), bytes.size(), 0);
  if (got < 0) return CallFailed("read", errno, undoPath);
  const uint8_t* head = reinterpret_cast<const uint8_t*>(bytes.data());
  bool whole = static_cast<size_t>(got) == bytes.size() && bytes.size() >= undoHeadSize &&
               std::memcmp(head, undoMagic, sizeof undoMagic) == 0 &&
               GetLe(head + 36, 4) == Fnv1a(std::string_view(bytes.data(), 36)) &&
               GetLe(head + 24, 8) == bytes.size() - undoHeadSize &&
               GetLe(head + 32, 4) == Fnv1a(std::string_view(bytes).substr(undoHeadSize));
  bool same = list.fd.IsOpen() && GetLe(head + 8, 8) == static_cast<uint64_t>(list.file.st_dev) &&
              GetLe(head + 16, 8) == static_cast<uint64_t>(list.file.st_ino);
  if (whole && same) {
    size_t size = bytes.size() - undoHeadSize;
    ssize_t written = HostPwrite(list.fd.Get(), bytes.data() + undoHeadSize, size, 0);
    if (written < 0) return CallFailed("write", errno, hostPath);
    if (static_cast<size_t>(written) < size) return HostFailure{ErrDiskWrite, ENOSPC, "write", hostPath, {}};
    if (HostTruncate(list.fd.Get(), static_cast<off_t>(size)) != 0) return CallFailed("truncate", errno, hostPath);
    if (HostFsync(list.fd.Get()) != 0) return CallFailed("fsync", errno, hostPath);
    if (putBack != nullptr) *putBack = true;
  }
  // Put back, or a copy of no use (cut short before the list was touched,
  // or of a file that has been replaced since): it goes.
  if (HostUnlinkAt(list.dirFd, undoName.c_str()) != 0) return CallFailed("unlink", errno, undoPath);
  if (HostFsync(list.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP) return CallFailed("fsync", errno, undoPath);
  return NoFailure();
}
