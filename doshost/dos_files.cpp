#include "doshost/dos_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "doshost/append_journal.h"
#include "doshost/dos_paths.h"
#include "doshost/ending_signals.h"
#include "doshost/host_io.h"
#include "doshost/run_error.h"

constexpr uint8_t ctrlZ = 0x1A;
constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;
constexpr size_t appendLookBack = sizeof(TextFile::removedTail);

[[noreturn]] static void FailWithErrno(int hostErrno, const Here& where) {
  RunError(DosErrorFromErrno(hostErrno), where);
}

// The host path of a DOS name, or the failure report when it cannot be found.
static std::string HostPathOf(std::string_view name, const Here& where) {
  std::string hostPath;
  int result = ResolveDosPath(name, hostPath);
  if (result != 0) RunError(result, where);
  return hostPath;
}

// A missing file is 2 when opening it; when creating, the host says ENOENT
// only because a directory on the way is missing, and DOS calls that 3.
[[noreturn]] static void FailToOpen(int hostErrno, bool creating, const Here& where) {
  if (hostErrno == ENOENT && creating) RunError(ErrPathNotFound, where);
  FailWithErrno(hostErrno, where);
}

static int OpenOrFail(const std::string& hostPath, int flags, const Here& where) {
  int fd = HostOpen(hostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) FailToOpen(errno, (flags & O_CREAT) != 0, where);
  return fd;
}

// ---- record files

void AssignRecordFile(RecordFile& file, std::string_view name, uint16_t recordSize) {
  file = RecordFile{};
  file.name = std::string(name);
  file.recordSize = recordSize;
}

// The byte position and the size are kept here rather than asked of the host
// before every record: the file is this program's alone while it is open.
void ResetRecordFile(RecordFile& file, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  file.fd = OpenOrFail(hostPath, O_RDWR, where);
  file.replacing = false;
  struct stat st;
  if (HostFstat(file.fd, &st) != 0) FailWithErrno(errno, where);
  file.device = st.st_dev;
  file.inode = st.st_ino;
  // A pipe or a device has no size and no position to count records by.
  if (!S_ISREG(st.st_mode)) RunError(ErrGeneralFailure, where);
  file.position = 0;
  file.size = st.st_size;
}

void RewriteRecordFile(RecordFile& file, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  file.fd = OpenOrFail(hostPath, O_RDWR | O_CREAT | O_TRUNC, where);
  file.replacing = false;
  file.position = 0;
  file.size = 0;
}

void ReadRecord(RecordFile& file, void* record, const Here& where) {
  uint8_t* bytes = static_cast<uint8_t*>(record);
  size_t done = 0;
  while (done < file.recordSize) {
    ssize_t got = HostRead(file.fd, bytes + done, file.recordSize - done);
    if (got < 0) FailWithErrno(errno, where);
    if (got == 0) RunError(ErrDiskRead, where);
    done += static_cast<size_t>(got);
  }
  file.position += file.recordSize;
}

void WriteRecord(RecordFile& file, const void* record, const Here& where) {
  ssize_t written = HostWrite(file.fd, record, file.recordSize);
  if (written < 0) FailWithErrno(errno, where);
  if (static_cast<size_t>(written) < file.recordSize) {
    // The part of the record that fitted on the disk is taken off again, so
    // that the file ends with its last whole record.
    HostTruncate(file.fd, file.position);
    RunError(ErrDiskWrite, where);
  }
  file.position += file.recordSize;
  if (file.position > file.size) file.size = file.position;
}

size_t ReadRecords(RecordFile& file, void* records, size_t maxCount, const Here& where) {
  off_t left = file.size - file.position;
  size_t whole = static_cast<size_t>(left / file.recordSize);
  size_t count = std::min(maxCount, std::max<size_t>(whole, 1));
  size_t want = count * file.recordSize;
  uint8_t* bytes = static_cast<uint8_t*>(records);
  size_t done = 0;
  while (done < want) {
    ssize_t got = HostRead(file.fd, bytes + done, want - done);
    if (got < 0) FailWithErrno(errno, where);
    if (got == 0) RunError(ErrDiskRead, where);
    done += static_cast<size_t>(got);
  }
  file.position += static_cast<off_t>(want);
  return count;
}

void WriteRecords(RecordFile& file, const void* records, size_t count, const Here& where) {
  size_t want = count * file.recordSize;
  ssize_t written = HostWrite(file.fd, records, want);
  if (written < 0) FailWithErrno(errno, where);
  if (static_cast<size_t>(written) < want) {
    off_t whole = file.position + static_cast<off_t>(static_cast<size_t>(written) / file.recordSize * file.recordSize);
    HostTruncate(file.fd, whole);
    RunError(ErrDiskWrite, where);
  }
  file.position += static_cast<off_t>(want);
  if (file.position > file.size) file.size = file.position;
}

bool RecordFileAtEnd(RecordFile& file, const Here&) { return file.position >= file.size; }

// ---- safe replacement of a record file
//
// The new file is written beside the old one, unnamed where the file system
// allows (nothing is left behind by a kill), and takes the old one's name
// at the close only when everything succeeded. A named temporary file is
// kept here as a plain character array, so that the exit hook can remove it
// when the program ends on the way without touching any storage.

bool unnamedTemporaryFiles = true;

constexpr int maxReplacements = 4;
static char pendingTemps[maxReplacements][PATH_MAX];

static void RemovePendingTemps() {
  for (auto& temp : pendingTemps) {
    if (temp[0] == '\0') continue;
    unlink(temp);
    temp[0] = '\0';
  }
}

static bool RememberTemp(const std::string& tempPath) {
  if (tempPath.size() >= PATH_MAX) return false;
  for (auto& temp : pendingTemps) {
    if (temp[0] != '\0') continue;
    ScopedSignalBlock held;
    std::memcpy(temp, tempPath.c_str(), tempPath.size() + 1);
    AddExitHook(RemovePendingTemps);
    return true;
  }
  return false;
}

static void ForgetTemp(const std::string& tempPath) {
  bool anyLeft = false;
  for (auto& temp : pendingTemps) {
    if (temp[0] != '\0' && tempPath == temp) temp[0] = '\0';
    if (temp[0] != '\0') anyLeft = true;
  }
  if (!anyLeft) RemoveExitHook(RemovePendingTemps);
}

static void CloseIfOpen(int& fd) {
  if (fd >= 0) HostClose(fd);
  fd = -1;
}

// Removes the temporary file and ends with the failure report; the target was
// never touched.
[[noreturn]] static void AbandonReplacement(RecordFile& file, int code, const Here& where) {
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  if (!file.tempName.empty() && file.dirFd >= 0) {
    HostUnlinkAt(file.dirFd, file.tempName.c_str());
    ForgetTemp(file.tempPath);
  }
  CloseIfOpen(file.dirFd);
  file.replacing = false;
  RunError(code, where);
}

[[noreturn]] static void AbandonWithErrno(RecordFile& file, int hostErrno, const Here& where) {
  AbandonReplacement(file, DosErrorFromErrno(hostErrno), where);
}

static std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of the file open at fd, as the kernel found it: where a symbolic
// link led, without following any link ourselves.
static bool OpenedPath(int fd, std::string& path) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char link[PATH_MAX];
  ssize_t length = readlink(self, link, sizeof link - 1);
  if (length <= 0 || link[0] != '/') return false;
  link[length] = '\0';
  path = link;
  return true;
}

static std::string TempNameFor(const std::string& base, unsigned attempt) {
  // Leave room for the suffix within the 255 bytes a name may have.
  std::string name = base.size() > 200 ? base.substr(0, 200) : base;
  return name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// A temporary file of our own naming ("BASE.PID-N.tmp") whose process is
// gone was left by a run that was killed between naming it and the rename;
// it is removed. Only a help: a directory that cannot be listed keeps them.
static void RemoveStaleTemps(int dirFd, const std::string& base) {
  std::string prefix = (base.size() > 200 ? base.substr(0, 200) : base) + ".";
  int listFd = HostOpenAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    HostClose(listFd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix) continue;
    if (name.substr(name.size() - 4) != ".tmp") continue;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
    bool digits = true;
    long pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
      if (i == dash) continue;
      if (middle[i] < '0' || middle[i] > '9') digits = false;
      if (i < dash && digits) pid = pid * 10 + (middle[i] - '0');
    }
    if (!digits || pid <= 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its run still lives
    HostUnlinkAt(dirFd, entry->d_name);
  }
  closedir(dir);
}

static bool IsSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The new file, beside the target in the directory open at file.dirFd.
static void OpenTemporary(RecordFile& file, const Here& where) {
  RemoveStaleTemps(file.dirFd, file.targetName);
  // Unnamed until the end, so that a kill leaves nothing; it can only be
  // named later through /proc.
  if (unnamedTemporaryFiles && access("/proc/self/fd", X_OK) == 0) {
    file.fd = HostOpenAt(file.dirFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (file.fd >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) AbandonWithErrno(file, errno, where);
  }
  for (unsigned attempt = 0; file.fd < 0; ++attempt) {
    std::string name = TempNameFor(file.targetName, attempt);
    ScopedSignalBlock held;
    file.fd = HostOpenAt(file.dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && (errno != EEXIST || attempt == 100)) {
      int openErrno = errno;
      AbandonReplacement(file, openErrno == ENOENT ? ErrPathNotFound : DosErrorFromErrno(openErrno), where);
    }
    if (file.fd < 0) continue;
    file.tempName = name;
    file.tempPath = DirectoryOf(file.targetPath) + "/" + name;
    if (!RememberTemp(file.tempPath)) AbandonReplacement(file, ErrTooManyOpenFiles, where);
  }
}

// Mode, owner, group and extended attributes of the old file.
static void TakeOverAttributes(RecordFile& file, const struct stat& old, const Here& where) {
  // The owner can only be kept by a privileged user; a failure there leaves
  // the file to its writer, as any new file.
  if (old.st_uid != geteuid() || old.st_gid != getegid()) HostFchown(file.fd, old.st_uid, old.st_gid);
  if (HostFchmod(file.fd, old.st_mode & 07777) != 0) AbandonWithErrno(file, errno, where);
  if (HostCopyXattrs(file.originalFd, file.fd) != 0) AbandonWithErrno(file, errno, where);
}

// Writes straight into the open file (a device, a pipe, or a new file that
// a link names): there is nothing to keep.
static void WriteInPlace(RecordFile& file, int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
  file.replacing = false;
  file.position = 0;
  file.size = 0;
}

void RewriteRecordFileSafely(RecordFile& file, const RecordFile* keepUntouched, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  file.position = 0;
  file.size = 0;
  file.fd = file.originalFd = file.dirFd = -1;
  file.tempName.clear();
  file.tempPath.clear();
  file.copyBack = false;

  struct stat named;
  bool nameIsLink = HostStat(hostPath.c_str(), &named, false) == 0 && S_ISLNK(named.st_mode);
  // The kernel follows a link as it would for the user (and refuses one
  // that it protects); a file that may not be written is refused here too,
  // since a rename would replace it anyway.
  int existing = HostOpen(hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat old{};
  std::string target = hostPath;
  bool keepIt = false;
  if (existing < 0) {
    if (errno != ENOENT) FailToOpen(errno, false, where);
    if (nameIsLink) {
      // A link to a file that is not there yet: the file is made where the
      // link points.
      int fd = HostOpen(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) FailToOpen(errno, true, where);
      WriteInPlace(file, fd);
      return;
    }
  } else {
    if (HostFstat(existing, &old) != 0) {
      int statErrno = errno;
      HostClose(existing);
      FailWithErrno(statErrno, where);
    }
    // A device or pipe cannot be replaced by a rename (that would put a plain
    // file where the device was): it is written in place, as it always was.
    if (!S_ISREG(old.st_mode)) return WriteInPlace(file, existing);
    file.originalFd = existing;
    keepIt = keepUntouched != nullptr && keepUntouched->device == old.st_dev && keepUntouched->inode == old.st_ino;
    if (keepIt) {
      // The name stands for a file that must stay as it is (ZV2.CFG a link
      // to ZV.CFG): the name itself gets the new file.
      nameIsLink = false;
    } else {
      // More than one name: every name must show the new list, so the new
      // file is copied into the old one at the end.
      file.copyBack = old.st_nlink > 1;
      if (nameIsLink && !OpenedPath(existing, target)) file.copyBack = true;
    }
  }

  file.targetPath = target;
  file.targetName = BaseOf(target);
  file.dirFd = HostOpen(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.dirFd < 0) AbandonReplacement(file, errno == ENOENT ? ErrPathNotFound : DosErrorFromErrno(errno), where);
  if (existing >= 0 && !file.copyBack) {
    // The name in that directory must still be the file that was opened.
    struct stat there;
    if (HostFstatAt(file.dirFd, file.targetName.c_str(), &there, false) != 0 || !IsSameFile(there, old))
      file.copyBack = !keepIt;
  }
  OpenTemporary(file, where);
  file.replacing = true;
  if (existing >= 0) TakeOverAttributes(file, old, where);
}

// The new list into the old file itself (a file with several names):
// written whole beside it first, so only a failure in this copy can cut it.
static void CopyBackInPlace(RecordFile& file, const Here& where) {
  static uint8_t block[65536];
  off_t at = 0;
  while (at < file.size) {
    size_t want = static_cast<size_t>(std::min<off_t>(file.size - at, sizeof block));
    ssize_t got = HostPread(file.fd, block, want, at);
    if (got < 0) AbandonWithErrno(file, errno, where);
    if (static_cast<size_t>(got) < want) AbandonReplacement(file, ErrDiskRead, where);
    ssize_t written = HostPwrite(file.originalFd, block, want, at);
    if (written < 0) AbandonWithErrno(file, errno, where);
    if (static_cast<size_t>(written) < want) AbandonReplacement(file, ErrDiskWrite, where);
    at += static_cast<off_t>(want);
  }
  if (HostTruncate(file.originalFd, file.size) != 0) AbandonWithErrno(file, errno, where);
  if (HostFsync(file.originalFd) != 0) AbandonWithErrno(file, errno, where);
}

// Gives the temporary file a name of our own in the target's directory.
static void NameTemporary(RecordFile& file, const Here& where) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = TempNameFor(file.targetName, attempt);
    std::string path = DirectoryOf(file.targetPath) + "/" + name;
    ScopedSignalBlock held;
    if (HostLinkOpenFile(file.fd, file.dirFd, name.c_str()) == 0) {
      file.tempName = name;
      file.tempPath = path;
      if (!RememberTemp(path)) AbandonReplacement(file, ErrTooManyOpenFiles, where);
      return;
    }
    if (errno != EEXIST || attempt == 100) AbandonWithErrno(file, errno, where);
  }
}

static void FinishReplacement(RecordFile& file, const Here& where) {
  if (HostFsync(file.fd) != 0) AbandonWithErrno(file, errno, where);
  if (file.copyBack) {
    CopyBackInPlace(file, where);
  } else {
    if (file.tempName.empty()) NameTemporary(file, where);
    int fd = file.fd;
    file.fd = -1;
    if (HostClose(fd) != 0) AbandonWithErrno(file, errno, where);
    if (HostRenameAt(file.dirFd, file.tempName.c_str(), file.dirFd, file.targetName.c_str()) != 0)
      AbandonWithErrno(file, errno, where);
    ForgetTemp(file.tempPath);
    file.tempName.clear();
  }
  file.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  // Flushes the directory, so that the rename survives a power loss. A file
  // system that cannot flush a directory is no failure: the file is in place.
  int result = file.copyBack ? 0 : HostFsync(file.dirFd) == 0 ? 0 : errno;
  CloseIfOpen(file.dirFd);
  if (result != 0 && result != EINVAL && result != ENOTSUP) FailWithErrno(result, where);
}

void CloseRecordFile(RecordFile& file, const Here& where) {
  if (file.replacing) {
    FinishReplacement(file, where);
    return;
  }
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) FailWithErrno(errno, where);
}

void ReleaseRecordFile(RecordFile& file) {
  if (file.replacing) {
    if (!file.tempName.empty() && file.dirFd >= 0) {
      HostUnlinkAt(file.dirFd, file.tempName.c_str());
      ForgetTemp(file.tempPath);
    }
    file.replacing = false;
  }
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  CloseIfOpen(file.dirFd);
}

// ---- text files

void AssignTextFile(TextFile& file, std::string_view name, uint8_t* buffer) {
  file = TextFile{};
  file.name = std::string(name);
  file.buffer = buffer;
}

static void StartText(TextFile& file, bool writing, const Here& where) {
  if (file.buffer == nullptr) RunError(ErrHeapOverflow, where);
  file.fd = -1;
  file.writing = writing;
  file.ownsFd = true;
  file.position = 0;
  file.filled = 0;
  file.textEnd = 0;
  file.atEnd = false;
  file.created = false;
  file.originalSize = 0;
  file.writeStart = 0;
  file.removedTailLength = 0;
  file.hostPath.clear();
  file.journalPath.clear();
  file.restorable = 0;
}

static void UseStandardStream(TextFile& file, int fd) {
  file.fd = fd;
  file.ownsFd = false;
}

void ResetTextFile(TextFile& file, const Here& where) {
  StartText(file, false, where);
  if (file.name.empty()) return UseStandardStream(file, STDIN_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  int fd = OpenOrFail(hostPath, O_RDONLY, where);
  // A directory opens for reading on the host; to DOS it is no file.
  struct stat st;
  if (HostFstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    HostClose(fd);
    RunError(ErrAccessDenied, where);
  }
  file.fd = fd;
  file.hostPath = hostPath;
}

void RewriteTextFile(TextFile& file, const Here& where) {
  StartText(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  struct stat st;
  bool existed = HostStat(hostPath.c_str(), &st) == 0;
  // Known before the file is touched, so that RestoreTextFile never removes
  // a file that was there before the run (an existing one is only emptied).
  file.hostPath = hostPath;
  file.created = !existed;
  file.fd = OpenOrFail(hostPath, O_WRONLY | O_CREAT | O_TRUNC, where);
}

// Reads whole the last bytes of the file, from offset on, into tail.
static size_t ReadTail(int fd, off_t offset, uint8_t* tail, size_t length, const Here& where) {
  if (HostSeek(fd, offset, SEEK_SET) < 0) FailWithErrno(errno, where);
  size_t done = 0;
  while (done < length) {
    ssize_t got = HostRead(fd, tail + done, length - done);
    if (got < 0) FailWithErrno(errno, where);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void AppendTextFile(TextFile& file, const Here& where) {
  StartText(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  file.hostPath = hostPath;
  int fd = OpenOrFail(hostPath, O_RDWR, where);
  struct stat st;
  if (HostFstat(fd, &st) != 0) FailWithErrno(errno, where);
  // What the file was, stored before anything changes it (RestoreTextFile
  // may run from a signal at any moment from here on).
  file.originalSize = st.st_size;
  file.writeStart = st.st_size;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.fd = fd;

  size_t tailLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(appendLookBack)));
  off_t tailStart = st.st_size - static_cast<off_t>(tailLength);
  uint8_t tail[appendLookBack];
  tailLength = ReadTail(fd, tailStart, tail, tailLength, where);
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, tailLength));
  if (cut != nullptr) {
    size_t keep = static_cast<size_t>(cut - tail);
    // The removed bytes are stored before their length, and both before the
    // cut: whenever RestoreTextFile runs, it finds the tail it has to put back.
    std::memcpy(file.removedTail, cut, tailLength - keep);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.removedTailLength = tailLength - keep;
    file.writeStart = tailStart + static_cast<off_t>(keep);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (HostTruncate(fd, file.writeStart) != 0) FailWithErrno(errno, where);
  }
  file.restorable = 1;
  if (HostSeek(fd, file.writeStart, SEEK_SET) < 0) FailWithErrno(errno, where);
}

// ---- appending under the lock

int appendLockWaitMs = 60000;

static void SleepMilliseconds(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Opens the file, or creates it when it is not there; sets created when this
// call made it.
static int OpenOrCreate(const std::string& hostPath, bool& created, const Here& where) {
  for (;;) {
    int fd = HostOpen(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) FailToOpen(errno, true, where);
    fd = HostOpen(hostPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      created = false;
      return fd;
    }
    if (errno != ENOENT) FailToOpen(errno, false, where);
    // Removed between the two opens (a run that failed took its new file
    // away): try again.
  }
}

// A run that cannot go on before its first change: the file is closed (which
// gives up the lock), and one that this run made and nobody wrote to goes.
[[noreturn]] static void GiveUpOpening(int fd, bool madeEmpty, const std::string& hostPath, int code,
                                       const Here& where) {
  if (madeEmpty) {
    struct stat own;
    struct stat named;
    if (HostFstat(fd, &own) == 0 && own.st_size == 0 && HostStat(hostPath.c_str(), &named) == 0 &&
        own.st_dev == named.st_dev && own.st_ino == named.st_ino)
      HostUnlink(hostPath.c_str());
  }
  HostClose(fd);
  RunError(code, where);
}

// Waits for the exclusive lock, polling, at most appendLockWaitMs. Called
// with the ending signals held; they are let in while it waits, unless this
// run made the file (then the run that holds the lock fills it, and the wait
// is over as soon as that run is).
static void LockOrFail(int fd, bool created, const std::string& hostPath, const Here& where) {
  constexpr int pollMs = 5;
  sigset_t ending = AsyncEndingSignalSet();
  for (int waited = 0;; waited += pollMs) {
    if (HostFlock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
    // In use by another run for too long. A file made by this run is that
    // run's to fill.
    if (waited >= appendLockWaitMs) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
    sigset_t held;
    if (!created) sigprocmask(SIG_UNBLOCK, &ending, &held);
    SleepMilliseconds(pollMs);
    if (!created) sigprocmask(SIG_SETMASK, &held, nullptr);
  }
}

// Whether the locked file is still the one the name names: the run that held
// the lock before may have removed the file it made, or a user renamed it.
static bool StillNamed(int fd, const std::string& hostPath, bool created, struct stat& st, const Here& where) {
  if (HostFstat(fd, &st) != 0) GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
  struct stat named;
  if (HostStat(hostPath.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
  }
  return st.st_nlink > 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

void AppendTextFileLocked(TextFile& file, const Here& where) {
  StartText(file, true, where);
  std::string hostPath = HostPathOf(file.name, where);
  file.hostPath = hostPath;
  file.journalPath = AppendJournalPath(hostPath);
  // Until the file is known to the restore, no ending signal may come in
  // (but while waiting for another run's lock): a file this run made must
  // never be left behind empty.
  ScopedSignalBlock held;

  int fd = -1;
  bool created = false;
  struct stat st;
  for (;;) {
    fd = OpenOrCreate(hostPath, created, where);
    LockOrFail(fd, created, hostPath, where);
    if (StillNamed(fd, hostPath, created, st, where)) break;
    HostClose(fd);
  }
  // Only now, under the lock: is the file still empty, with no header yet?
  bool madeEmpty = created && st.st_size == 0;
  if (S_ISDIR(st.st_mode)) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
  if (!S_ISREG(st.st_mode)) {
    // A device or a pipe: written as it is, with nothing to cut or undo.
    file.journalPath.clear();
    file.originalSize = 1;  // no header: it is not a new archive
    file.fd = fd;
    return;
  }
  if (created) {
    int flushErrno = FlushDirectoryOf(hostPath);
    if (flushErrno != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(flushErrno), where);
  }

  int undoErrno = UndoAppendFromJournal(fd, file.journalPath);
  if (undoErrno != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(undoErrno), where);
  if (HostFstat(fd, &st) != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);

  AppendJournal journal;
  journal.device = st.st_dev;
  journal.inode = st.st_ino;
  journal.sizeBefore = st.st_size;
  size_t tailLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(appendLookBack)));
  off_t tailStart = st.st_size - static_cast<off_t>(tailLength);
  uint8_t tail[appendLookBack];
  ssize_t got = HostPread(fd, tail, tailLength, tailStart);
  if (got < 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);
  tailLength = static_cast<size_t>(got);
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, tailLength));
  size_t removed = cut == nullptr ? 0 : tailLength - static_cast<size_t>(cut - tail);
  std::memcpy(journal.tail, tail + tailLength - removed, removed);
  journal.tailLength = removed;

  // From here on the restore may run: until the first byte changes it puts
  // back what is there already. A file this run made that is still empty is
  // removed by it instead.
  file.originalSize = st.st_size;
  std::memcpy(file.removedTail, journal.tail, removed);
  file.removedTailLength = removed;
  file.writeStart = st.st_size - static_cast<off_t>(removed);
  file.created = madeEmpty;
  file.restorable = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.fd = fd;
  int journalErrno = WriteAppendJournal(file.journalPath, journal);
  if (journalErrno != 0) FailWithErrno(journalErrno, where);
  if (removed > 0 && HostTruncate(fd, file.writeStart) != 0) FailWithErrno(errno, where);
  if (HostSeek(fd, file.writeStart, SEEK_SET) < 0) FailWithErrno(errno, where);
}

// ---- reading

// Fills the buffer from the file. A Ctrl-Z is looked for once per fill, so
// that the line scans need only look for CR: textEnd is where the text of
// this fill stops.
static void FillTextBuffer(TextFile& file, const Here& where) {
  ssize_t got = HostRead(file.fd, file.buffer, fileBufferSize);
  if (got < 0) FailWithErrno(errno, where);
  file.position = 0;
  file.filled = static_cast<size_t>(got);
  const void* stop = std::memchr(file.buffer, ctrlZ, file.filled);
  file.textEnd = stop != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(stop) - file.buffer) : file.filled;
}

// Makes sure a byte is in the buffer unless the text has ended.
static bool HaveByte(TextFile& file, const Here& where) {
  if (file.atEnd) return false;
  if (file.position >= file.filled) FillTextBuffer(file, where);
  if (file.position >= file.textEnd) {
    // The physical end, or a Ctrl-Z, which stays: the text ends there for good.
    file.atEnd = true;
    return false;
  }
  return true;
}

bool TextFileAtEnd(TextFile& file, const Here& where) { return !HaveByte(file, where); }

int PeekTextByte(TextFile& file, const Here& where) {
  if (!HaveByte(file, where)) return -1;
  return file.buffer[file.position];
}

int ReadTextByte(TextFile& file, const Here& where) {
  if (!HaveByte(file, where)) return -1;
  return file.buffer[file.position++];
}

// The ordinary bytes of the current line in the buffer, from the position up
// to a CR or the end of this fill's text.
static size_t LineRun(const TextFile& file) {
  const uint8_t* bytes = file.buffer + file.position;
  size_t count = file.textEnd - file.position;
  const void* lineEnd = std::memchr(bytes, carriageReturn, count);
  return lineEnd != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - bytes) : count;
}

// After a line's run: its CR, and an LF right after the CR (which may come
// with the next fill).
static void SkipLineEnd(TextFile& file, const Here& where) {
  if (!HaveByte(file, where) || file.buffer[file.position] != carriageReturn) return;
  ++file.position;
  if (HaveByte(file, where) && file.buffer[file.position] == lineFeed) ++file.position;
}

// Only CR ends a line. An LF is part of the line end only right after a CR;
// anywhere else it is an ordinary character of the text. The line is taken
// in runs, so a long message costs a scan of the buffer, not a call a byte.
size_t ReadTextLine(TextFile& file, uint8_t* text, size_t maxLength, const Here& where) {
  size_t length = 0;
  while (HaveByte(file, where)) {
    size_t run = LineRun(file);
    size_t take = std::min(run, maxLength - length);
    if (take > 0) std::memcpy(text + length, file.buffer + file.position, take);
    length += take;
    file.position += run;
    if (file.position < file.textEnd) break;  // a CR ends the run
  }
  SkipLineEnd(file, where);
  return length;
}

void SkipTextLine(TextFile& file, const Here& where) { ReadTextLine(file, nullptr, 0, where); }

// ---- writing

static void FlushTextBuffer(TextFile& file, const Here& where) {
  if (file.filled == 0) return;
  ssize_t written = HostWrite(file.fd, file.buffer, file.filled);
  if (written < 0) FailWithErrno(errno, where);
  if (static_cast<size_t>(written) < file.filled) RunError(ErrDiskWrite, where);
  file.filled = 0;
}

void WriteTextBytes(TextFile& file, const void* bytes, size_t count, const Here& where) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    size_t room = fileBufferSize - file.filled;
    size_t n = std::min(room, count);
    std::memcpy(file.buffer + file.filled, from, n);
    file.filled += n;
    from += n;
    count -= n;
    if (file.filled == fileBufferSize) FlushTextBuffer(file, where);
  }
}

void WriteTextLineEnd(TextFile& file, const Here& where) {
  static const uint8_t lineEnd[2] = {carriageReturn, lineFeed};
  WriteTextBytes(file, lineEnd, sizeof lineEnd, where);
}

// ---- copying

// One line, the runs going from the one buffer straight into the other.
static void CopyTextLine(TextFile& from, TextFile& to, size_t maxLength, const Here& where) {
  size_t left = maxLength;
  while (HaveByte(from, where)) {
    size_t run = LineRun(from);
    size_t take = std::min(run, left);
    if (take > 0) WriteTextBytes(to, from.buffer + from.position, take, where);
    left -= take;
    from.position += run;
    if (from.position < from.textEnd) break;  // a CR ends the run
  }
  SkipLineEnd(from, where);
  WriteTextLineEnd(to, where);
}

// The CRs among the 16 bytes from block on, before end, as bits (the first
// byte the lowest). Compared all at once where the processor can, so that a
// span of many short lines costs no call per line.
constexpr size_t bitsBlock = 16;

static uint32_t CarriageReturnBits(const uint8_t* block, const uint8_t* end) {
  size_t count = static_cast<size_t>(end - block);
#if defined(__SSE2__)
  if (count >= bitsBlock) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(carriageReturn))));
  }
#endif
  uint32_t bits = 0;
  for (size_t i = 0; i < std::min(count, bitsBlock); ++i)
    if (block[i] == carriageReturn) bits |= uint32_t{1} << i;
  return bits;
}

// The buffered lines from the position on that come out as they stand: each
// no longer than maxLength and ended by CR LF within this fill. Returns
// their length in bytes; count is lowered by their number.
static size_t WholeLinesSpan(const TextFile& file, size_t maxLength, long& count) {
  const uint8_t* start = file.buffer + file.position;
  const uint8_t* end = file.buffer + file.textEnd;
  const uint8_t* at = start;
  const uint8_t* block = start;
  uint32_t bits = block < end ? CarriageReturnBits(block, end) : 0;
  while (count > 0) {
    while (bits == 0) {
      block += bitsBlock;
      if (block >= end) return static_cast<size_t>(at - start);
      bits = CarriageReturnBits(block, end);
    }
    const uint8_t* lineEnd = block + __builtin_ctz(bits);
    bits &= bits - 1;
    if (static_cast<size_t>(lineEnd - at) > maxLength) break;
    if (lineEnd + 1 >= end || lineEnd[1] != lineFeed) break;
    at = lineEnd + 2;
    --count;
  }
  return static_cast<size_t>(at - start);
}

// Most lines are copied as a span of many, which is what the line by line
// copy gives for them; the others (cut, ended by a CR alone, across a fill)
// go line by line.
void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where) {
  while (lineCount > 0) {
    size_t span = HaveByte(from, where) ? WholeLinesSpan(from, maxLength, lineCount) : 0;
    if (span > 0) {
      WriteTextBytes(to, from.buffer + from.position, span, where);
      from.position += span;
    } else {
      CopyTextLine(from, to, maxLength, where);
      --lineCount;
    }
  }
}

void CloseTextFile(TextFile& file, const Here& where) {
  if (file.writing) {
    FlushTextBuffer(file, where);
    // Standard output, a device or a pipe has nothing to flush to a disk.
    if (file.ownsFd && HostFsync(file.fd) != 0 && errno != EINVAL && errno != EROFS) FailWithErrno(errno, where);
  }
  if (!file.journalPath.empty() && file.restorable) {
    // The file is whole on the disk: the journal goes, and with its
    // directory flushed the append is final. Until then a failure or a
    // signal still takes the block off again.
    if (HostUnlink(file.journalPath.c_str()) != 0) FailWithErrno(errno, where);
    int flushErrno = FlushDirectoryOf(file.journalPath);
    if (flushErrno != 0) FailWithErrno(flushErrno, where);
    file.created = false;
    file.restorable = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Closing also gives up the lock. Its result cannot undo what is on the
    // disk already, so it is not a failure of the run.
    int fd = file.fd;
    file.fd = -1;
    HostClose(fd);
    return;
  }
  file.restorable = 0;
  int fd = file.fd;
  file.fd = -1;
  if (file.ownsFd && HostClose(fd) != 0) FailWithErrno(errno, where);
}

// Only calls that are async-signal-safe, only the stored state and the
// file's own descriptor: this may run in a signal handler while the file is
// half written, and the name may meanwhile stand for another file.
void RestoreTextFile(const TextFile& file) {
  if (!file.writing || !file.ownsFd || file.fd < 0 || file.hostPath.empty()) return;
  const char* path = file.hostPath.c_str();
  if (file.created) {
    // The file this run made goes, unless the name now stands for another.
    struct stat own;
    struct stat named;
    if (fstat(file.fd, &own) == 0 && stat(path, &named) == 0 && own.st_dev == named.st_dev &&
        own.st_ino == named.st_ino)
      unlink(path);
    if (!file.journalPath.empty()) unlink(file.journalPath.c_str());
    return;
  }
  if (!file.restorable) return;
  // The cut position follows from the size and the removed tail alone, so a
  // restore that interrupts the opening itself is right at every step.
  bool putBack = PutBackTail(file.fd, file.originalSize, file.removedTail, file.removedTailLength);
  // Should that fail, the journal stays for the next run to finish the job.
  if (putBack && !file.journalPath.empty()) unlink(file.journalPath.c_str());
}

static FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

FileIdentity IdentityOfOpenFile(int fd, const Here& where) {
  struct stat st;
  if (HostFstat(fd, &st) != 0) FailWithErrno(errno, where);
  return IdentityOf(st);
}

FileIdentity IdentityOfName(std::string_view name, const Here& where) {
  std::string hostPath;
  if (name.empty() || ResolveDosPath(name, hostPath) != 0) return FileIdentity{};
  struct stat st;
  if (HostStat(hostPath.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileIdentity{};
    FailWithErrno(errno, where);
  }
  return IdentityOf(st);
}

bool SameFileState(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

bool HostFileOpensReadWrite(std::string_view name) {
  if (name.empty()) return false;
  std::string hostPath;
  if (ResolveDosPath(name, hostPath) != 0) return false;
  // Not blocking: a named pipe without a writer is no file to wait for.
  int fd = HostOpen(hostPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  return HostClose(fd) == 0;
}
