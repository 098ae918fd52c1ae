#include "doshost/files/safe_replacement.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/same_inode.h"
#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"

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
    HostUnlink(temp);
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
  DIR* dir = HostFdOpenDir(listFd);
  if (dir == nullptr) {
    HostClose(listFd);
    return;
  }
  while (dirent* entry = HostReadDir(dir)) {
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
  HostCloseDir(dir);
}


// The new file, beside the target in the directory open at file.dirFd.
// Returns 0, or the errno that kept it from being made.
static int OpenTemporary(RecordFile& file, const Here& where) {
  RemoveStaleTemps(file.dirFd, file.targetName);
  // Unnamed until the end, so that a kill leaves nothing; it can only be
  // named later through /proc.
  if (unnamedTemporaryFiles && HostAccess("/proc/self/fd", X_OK) == 0) {
    file.fd = HostOpenAt(file.dirFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (file.fd >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (unsigned attempt = 0; file.fd < 0; ++attempt) {
    std::string name = TempNameFor(file.targetName, attempt);
    ScopedSignalBlock held;
    // A name someone planted (a link, a pipe) is never opened: only a file
    // made here and now is written.
    file.fd = HostOpenAt(file.dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0666);
    if (file.fd < 0 && (errno != EEXIST || attempt == 100)) return errno;
    if (file.fd < 0) continue;
    file.tempName = name;
    file.tempPath = DirectoryOf(file.targetPath) + "/" + name;
    if (!RememberTemp(file.tempPath)) AbandonReplacement(file, ErrTooManyOpenFiles, where);
  }
  return 0;
}

// ---------------------------------------------------------------- in place

// A directory the user may not write cannot take a new file, but a writable
// list in it can still be rewritten in place, as the DOS program did. The old
// bytes are read first and kept here, in plain storage the exit hook can use
// without taking any, so that a run that fails or is ended on the way puts
// them back.
static void PutOldListBack();
static int inPlaceFd = -1;
static char* inPlaceOldBytes = nullptr;
static off_t inPlaceOldSize = 0;

static void ForgetInPlace() {
  RemoveExitHook(PutOldListBack);
  std::free(inPlaceOldBytes);
  inPlaceOldBytes = nullptr;
  inPlaceOldSize = 0;
  inPlaceFd = -1;
}

static void PutOldListBack() {
  if (inPlaceFd < 0) return;
  HostPwrite(inPlaceFd, inPlaceOldBytes, static_cast<size_t>(inPlaceOldSize), 0);
  HostTruncate(inPlaceFd, inPlaceOldSize);
  HostFsync(inPlaceFd);
  inPlaceFd = -1;
}

// Reads the old list through a second descriptor (the first may only
// write) and empties the file for the new one. False when the old list
// cannot be kept: then the file is not touched.
static bool StartInPlace(RecordFile& file, const struct stat& old) {
  if (inPlaceFd >= 0 || old.st_size < 0) return false;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.originalFd);
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return false;
  size_t size = static_cast<size_t>(old.st_size);
  char* bytes = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (bytes == nullptr) return false;
  if (HostPread(reader.Get(), bytes, size, 0) != static_cast<ssize_t>(size)) {
    std::free(bytes);
    return false;
  }
  {
    ScopedSignalBlock held;
    inPlaceOldBytes = bytes;
    inPlaceOldSize = old.st_size;
    inPlaceFd = file.originalFd;
    AddExitHook(PutOldListBack);
  }
  if (HostTruncate(file.originalFd, 0) != 0) {
    PutOldListBack();
    ForgetInPlace();
    return false;
  }
  file.fd = file.originalFd;
  file.originalFd = -1;
  file.inPlace = true;
  return true;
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
  HostSetNonblocking(fd, false);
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
  // Where others may make names, a link of someone else's is no list of
  // ours: the protected-links rule, whatever the kernel is set to.
  if (nameIsLink && named.st_uid != geteuid()) {
    struct stat dir;
    if (HostStat(DirectoryOf(hostPath).c_str(), &dir) != 0 || !LinkMayBeFollowed(dir, named, geteuid()))
      RunError(ErrAccessDenied, where);
  }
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
    if (HostFstatAt(file.dirFd, file.targetName.c_str(), &there, false) != 0 || !SameInode(there, old))
      file.copyBack = !keepIt;
  }
  int temporaryErrno = OpenTemporary(file, where);
  if (temporaryErrno == EACCES || temporaryErrno == EPERM) {
    // No new file in this directory: a plain file of one name that we may
    // write is rewritten in place instead.
    bool plain = existing >= 0 && !keepIt && !file.copyBack && old.st_nlink == 1;
    if (plain && StartInPlace(file, old)) {
      file.replacing = true;
      return;
    }
  }
  if (temporaryErrno != 0)
    AbandonReplacement(file, temporaryErrno == ENOENT ? ErrPathNotFound : DosErrorFromErrno(temporaryErrno), where);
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

void FinishReplacement(RecordFile& file, const Here& where) {
  if (file.inPlace) {
    // A flush that fails ends the run, and the exit hook puts the old list back.
    if (HostFsync(file.fd) != 0) FailWithErrno(errno, where);
    ForgetInPlace();
    file.inPlace = false;
    file.replacing = false;
    int fd = file.fd;
    file.fd = -1;
    CloseIfOpen(file.dirFd);
    if (HostClose(fd) != 0) FailWithErrno(errno, where);
    return;
  }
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

void DropReplacement(RecordFile& file) {
  if (file.inPlace) {
    PutOldListBack();
    ForgetInPlace();
    file.inPlace = false;
    file.replacing = false;
  }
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

// ---------------------------------------------------------------- a fresh file

int WriteFreshFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  UniqueFd dirFd(HostOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.IsOpen()) return errno;
  bool named = false;
  UniqueFd fd;
  if (unnamedTemporaryFiles && HostAccess("/proc/self/fd", X_OK) == 0) {
    fd.Reset(HostOpenAt(dirFd.Get(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666));
    if (!fd.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (!fd.IsOpen()) {
    // No unnamed files here: the name itself, made now or not at all.
    fd.Reset(HostOpenAt(dirFd.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0666));
    if (!fd.IsOpen()) return errno;
    named = true;
  }
  int failure = 0;
  ssize_t written = HostWrite(fd.Get(), bytes.data(), bytes.size());
  if (written < 0) failure = errno;
  else if (static_cast<size_t>(written) < bytes.size()) failure = ENOSPC;
  if (failure == 0 && HostFsync(fd.Get()) != 0) failure = errno;
  if (failure == 0 && !named && HostLinkOpenFile(fd.Get(), dirFd.Get(), name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    if (named) HostUnlinkAt(dirFd.Get(), name.c_str());
    return failure;
  }
  if (HostClose(fd.Release()) != 0) failure = errno;
  // The new name must survive a power loss too; a file system that cannot
  // flush a directory has it in place anyway.
  if (failure == 0 && HostFsync(dirFd.Get()) != 0 && errno != EINVAL && errno != ENOTSUP) failure = errno;
  return failure;
}
