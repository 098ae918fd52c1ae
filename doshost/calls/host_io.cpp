#include "doshost/calls/host_io.h"

#if ZV_FAULT_SEAM
#include "doshost/calls/call_recorder.h"
#include "doshost/calls/fault_seam.h"
#include <string>
#include <utility>
static void Record(HostOp op, int fd, int result = -1, int flags = 0, const char* name = "", const char* newName = "",
                   off_t offset = 0, std::string data = {}) {
  if (HostCallsRecorded()) RecordHostCall(HostCallRecord{op, fd, result, flags, name, newName, offset, std::move(data)});
}
#define RECORD(...) Record(__VA_ARGS__)
#else
// The installed programs: no call is counted, none is failed or recorded.
static constexpr bool InjectedFailure(HostOp) { return false; }
#define RECORD(...) static_cast<void>(0)
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

// A write beyond the process's file-size limit must fail with EFBIG (and so
// end with the disk-write error) instead of killing the program with SIGXFSZ.
// Set up before main, so before any write.
[[maybe_unused]] static const bool fileSizeSignalIgnored = [] {
  signal(SIGXFSZ, SIG_IGN);
  return true;
}();

int HostOpen(const char* path, int flags, mode_t mode) { return HostOpenAt(AT_FDCWD, path, flags, mode); }

int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (InjectedFailure(HostOp::Open)) return -1;
  int fd;
  do fd = openat(dirFd, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) RECORD(HostOp::Open, dirFd, fd, flags, name);
  return fd;
}

ssize_t HostRead(int fd, void* buffer, size_t count) {
  if (InjectedFailure(HostOp::Read)) return -1;
  ssize_t got;
  do got = read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  return got;
}

// Moves all of count bytes, a call at a time, unless the device refuses
// or the file ends: a short result means the rest could not be moved
// (errno tells why when a call failed). step(done) moves what is left after
// done bytes and returns what the call returned.
template <typename Step>
static ssize_t AllBytes(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    ssize_t moved = step(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return done == 0 ? -1 : static_cast<ssize_t>(done);
    if (moved == 0) break;
    done += static_cast<size_t>(moved);
  }
  return static_cast<ssize_t>(done);
}

ssize_t HostWrite(int fd, const void* buffer, size_t count) {
  if (InjectedFailure(HostOp::Write)) return -1;
  const char* bytes = static_cast<const char*>(buffer);
#if ZV_FAULT_SEAM
  off_t at = HostCallsRecorded() ? lseek(fd, 0, SEEK_CUR) : 0;
#endif
  ssize_t written = AllBytes(count, [&](size_t done) { return write(fd, bytes + done, count - done); });
  if (written > 0) RECORD(HostOp::Write, fd, 0, 0, "", "", at, std::string(bytes, static_cast<size_t>(written)));
  return written;
}

ssize_t HostPread(int fd, void* buffer, size_t count, off_t offset) {
  if (InjectedFailure(HostOp::Read)) return -1;
  char* bytes = static_cast<char*>(buffer);
  return AllBytes(count, [&](size_t done) {
    return pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
  });
}

ssize_t HostPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (InjectedFailure(HostOp::Write)) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  ssize_t written = AllBytes(count, [&](size_t done) {
    return pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
  });
  if (written > 0) RECORD(HostOp::Write, fd, 0, 0, "", "", offset, std::string(bytes, static_cast<size_t>(written)));
  return written;
}

off_t HostSeek(int fd, off_t offset, int whence) {
  if (InjectedFailure(HostOp::Seek)) return -1;
  return lseek(fd, offset, whence);
}

int HostTruncate(int fd, off_t length) {
  if (InjectedFailure(HostOp::Truncate)) return -1;
  int result;
  do result = ftruncate(fd, length);
  while (result < 0 && errno == EINTR);
  if (result == 0) RECORD(HostOp::Truncate, fd, 0, 0, "", "", length);
  return result;
}

int HostFsync(int fd) {
  if (InjectedFailure(HostOp::Fsync)) return -1;
  int result;
  do result = fsync(fd);
  while (result < 0 && errno == EINTR);
  if (result == 0) RECORD(HostOp::Fsync, fd);
  return result;
}

int HostFdatasync(int fd) {
  if (InjectedFailure(HostOp::Fsync)) return -1;
  int result;
  do result = fdatasync(fd);
  while (result < 0 && errno == EINTR);
  if (result == 0) RECORD(HostOp::Fsync, fd, 0, hostDataSync);
  return result;
}

int HostRenameAt(int fromDir, const char* from, int toDir, const char* to) {
  if (InjectedFailure(HostOp::Rename)) return -1;
  int result = renameat(fromDir, from, toDir, to);
  if (result == 0) {
    RECORD(HostOp::Rename, toDir, 0, 0, from, to);
  }
  return result;
}

// Linux releases the descriptor even when close is interrupted, so EINTR is
// not retried (a retry could close a descriptor opened meanwhile) and counts
// as closed. A failing close releases it too, so an injected failure does.
int HostClose(int fd) {
  if (InjectedFailure(HostOp::Close)) {
    close(fd);
    return -1;
  }
  int result = close(fd);
  RECORD(HostOp::Close, fd);
  if (result < 0 && errno == EINTR) return 0;
  return result;
}

int HostStat(const char* path, struct stat* st, bool follow) { return HostFstatAt(AT_FDCWD, path, st, follow); }

int HostFstat(int fd, struct stat* st) {
  if (InjectedFailure(HostOp::Stat)) return -1;
  return fstat(fd, st);
}

int HostFstatAt(int dirFd, const char* name, struct stat* st, bool follow) {
  if (InjectedFailure(HostOp::Stat)) return -1;
  return fstatat(dirFd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

int HostUnlink(const char* path) { return HostUnlinkAt(AT_FDCWD, path); }

int HostUnlinkAt(int dirFd, const char* name) {
  if (InjectedFailure(HostOp::Unlink)) return -1;
  int result = unlinkat(dirFd, name, 0);
  if (result == 0) RECORD(HostOp::Unlink, dirFd, 0, 0, name);
  return result;
}

int HostFchmod(int fd, mode_t mode) {
  if (InjectedFailure(HostOp::Chmod)) return -1;
  return fchmod(fd, mode);
}

int HostFchown(int fd, uid_t owner, gid_t group) {
  if (InjectedFailure(HostOp::Chown)) return -1;
  return fchown(fd, owner, group);
}

DIR* HostOpenDir(const char* path) {
  if (InjectedFailure(HostOp::OpenDir)) return nullptr;
  return opendir(path);
}

int HostFlock(int fd, int operation) {
  if (InjectedFailure(HostOp::Lock)) return -1;
  int result;
  do result = flock(fd, operation);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostSetNonblocking(int fd, bool on) {
  if (InjectedFailure(HostOp::Flags)) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Through /proc: linkat with AT_EMPTY_PATH would need a privilege.
int HostLinkOpenFile(int fd, int dirFd, const char* name) {
  if (InjectedFailure(HostOp::Link)) return -1;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int result = linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
  if (result == 0) {
    RECORD(HostOp::Link, fd, 0, 0, name);
  }
  return result;
}

ssize_t HostGetXattr(int fd, const char* name, void* value, size_t size) {
  if (InjectedFailure(HostOp::Xattr)) return -1;
  return fgetxattr(fd, name, value, size);
}

int HostSetXattr(int fd, const char* name, const void* value, size_t size) {
  if (InjectedFailure(HostOp::Xattr)) return -1;
  int result = fsetxattr(fd, name, value, size, 0);
  if (result == 0) RECORD(HostOp::Xattr, fd, 0, 0, name, "", 0, std::string(static_cast<const char*>(value), size));
  return result;
}

int HostRemoveXattr(int fd, const char* name) {
  if (InjectedFailure(HostOp::Xattr)) return -1;
  int result = fremovexattr(fd, name);
  if (result == 0) RECORD(HostOp::Xattr, fd, 0, hostXattrRemoved, name);
  return result;
}

int HostCopyXattrs(int fromFd, int toFd) {
  if (InjectedFailure(HostOp::Xattr)) return -1;
  ssize_t length = flistxattr(fromFd, nullptr, 0);
  if (length < 0) return errno == ENOTSUP ? 0 : -1;
  std::vector<char> names(static_cast<size_t>(length) + 1);
  length = flistxattr(fromFd, names.data(), names.size());
  if (length < 0) return -1;
  std::vector<char> value;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t size = fgetxattr(fromFd, name, nullptr, 0);
    if (size < 0) return -1;
    value.resize(static_cast<size_t>(size) + 1);
    size = fgetxattr(fromFd, name, value.data(), value.size());
    if (size < 0) return -1;
    // An attribute the user may not set, or that this file system does not
    // take (a security label), is the system's to give; the others must all
    // arrive.
    if (fsetxattr(toFd, name, value.data(), static_cast<size_t>(size), 0) != 0 && errno != EPERM &&
        errno != EACCES && errno != ENOTSUP)
      return -1;
  }
  return 0;
}
