#include "doshost/calls/host_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <vector>

#include "doshost/calls/call_table.h"

// Every call goes through the table (call_table.h): in the installed
// programs its entries are the plain system calls; the test build's fault
// seam puts its own in at start.
static HostCallTable& sys = hostCalls;

// A write beyond the process's file-size limit must fail with EFBIG (and so
// end with the disk-write error) instead of killing the program with SIGXFSZ.
// Set up before main, so before any write.
[[maybe_unused]] static const bool fileSizeSignalIgnored = [] {
  signal(SIGXFSZ, SIG_IGN);
  return true;
}();

unsigned HostToneWait(unsigned milliseconds) {
  if (hostToneLimitMs < 0 || milliseconds <= static_cast<unsigned>(hostToneLimitMs)) return milliseconds;
  return static_cast<unsigned>(hostToneLimitMs);
}

int HostOpen(const char* path, int flags, mode_t mode) { return HostOpenAt(AT_FDCWD, path, flags, mode); }

int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = sys.openat.call(dirFd, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int HostLookupAt(int dirFd, const char* name, int flags) {
  int fd;
  do fd = sys.lookupat.call(dirFd, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int HostPollIn(int fd, int timeoutMs) {
  pollfd one{fd, POLLIN, 0};
  return sys.poll.call(&one, 1, timeoutMs);
}

ssize_t HostRead(int fd, void* buffer, size_t count) {
  ssize_t got;
  do got = sys.read.call(fd, buffer, count);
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
  const char* bytes = static_cast<const char*>(buffer);
  return AllBytes(count, [&](size_t done) { return sys.write.call(fd, bytes + done, count - done); });
}

ssize_t HostPread(int fd, void* buffer, size_t count, off_t offset) {
  char* bytes = static_cast<char*>(buffer);
  return AllBytes(count, [&](size_t done) {
    return sys.pread.call(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
  });
}

ssize_t HostPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const char* bytes = static_cast<const char*>(buffer);
  return AllBytes(count, [&](size_t done) {
    return sys.pwrite.call(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
  });
}

off_t HostSeek(int fd, off_t offset, int whence) { return sys.lseek.call(fd, offset, whence); }

int HostTruncate(int fd, off_t length) {
  int result;
  do result = sys.ftruncate.call(fd, length);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostFsync(int fd) {
  int result;
  do result = sys.fsync.call(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostFdatasync(int fd) {
  int result;
  do result = sys.fdatasync.call(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostMakeDirAt(int dirFd, const char* name, mode_t mode) { return sys.mkdirat.call(dirFd, name, mode); }

int HostRenameAt(int fromDir, const char* from, int toDir, const char* to) {
  return sys.renameat.call(fromDir, from, toDir, to);
}

// Linux releases the descriptor even when close is interrupted, so EINTR is
// not retried (a retry could close a descriptor opened meanwhile) and counts
// as closed.
int HostClose(int fd) {
  int result = sys.close.call(fd);
  if (result < 0 && errno == EINTR) return 0;
  return result;
}

int HostStat(const char* path, struct stat* st, bool follow) { return HostFstatAt(AT_FDCWD, path, st, follow); }

int HostFstat(int fd, struct stat* st) { return sys.fstat.call(fd, st); }

int HostFstatAt(int dirFd, const char* name, struct stat* st, bool follow) {
  return sys.fstatat.call(dirFd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

ssize_t HostReadLinkAt(int dirFd, const char* name, char* buffer, size_t size) {
  return sys.readlinkat.call(dirFd, name, buffer, size);
}

int HostUnlink(const char* path) { return HostUnlinkAt(AT_FDCWD, path); }

int HostUnlinkAt(int dirFd, const char* name) { return sys.unlinkat.call(dirFd, name, 0); }

int HostFchmod(int fd, mode_t mode) { return sys.fchmod.call(fd, mode); }

int HostFchown(int fd, uid_t owner, gid_t group) { return sys.fchown.call(fd, owner, group); }

DIR* HostOpenDir(const char* path) { return sys.opendir.call(path); }

DIR* HostFdOpenDir(int fd) { return sys.fdopendir.call(fd); }

dirent* HostReadDir(DIR* dir) { return sys.readdir.call(dir); }

int HostCloseDir(DIR* dir) { return sys.closedir.call(dir); }

int HostAccess(const char* path, int mode) { return sys.access.call(path, mode); }

int HostFlock(int fd, int operation) {
  int result;
  do result = sys.flock.call(fd, operation);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostSetNonblocking(int fd, bool on) {
  int flags = sys.fcntl.call(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return sys.fcntl.call(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int HostLinkOpenFile(int fd, int dirFd, const char* name) { return sys.linkOpenFile.call(fd, dirFd, name); }

ssize_t HostGetXattr(int fd, const char* name, void* value, size_t size) {
  return sys.fgetxattr.call(fd, name, value, size);
}

int HostSetXattr(int fd, const char* name, const void* value, size_t size) {
  return sys.fsetxattr.call(fd, name, value, size, 0);
}

int HostRemoveXattr(int fd, const char* name) { return sys.fremovexattr.call(fd, name); }

int HostCopyXattrs(int fromFd, int toFd) {
  ssize_t length = sys.flistxattr.call(fromFd, nullptr, 0);
  if (length < 0) return errno == ENOTSUP ? 0 : -1;
  std::vector<char> names(static_cast<size_t>(length) + 1);
  length = sys.flistxattr.call(fromFd, names.data(), names.size());
  if (length < 0) return -1;
  std::vector<char> value;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t size = sys.fgetxattr.call(fromFd, name, nullptr, 0);
    if (size < 0) return -1;
    value.resize(static_cast<size_t>(size) + 1);
    size = sys.fgetxattr.call(fromFd, name, value.data(), value.size());
    if (size < 0) return -1;
    // An attribute the user may not set, or that this file system does not
    // take (a security label), is the system's to give; the others must all
    // arrive.
    if (sys.fsetxattr.call(toFd, name, value.data(), static_cast<size_t>(size), 0) != 0 && errno != EPERM &&
        errno != EACCES && errno != ENOTSUP)
      return -1;
  }
  return 0;
}
