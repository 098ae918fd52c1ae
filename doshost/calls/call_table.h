// The system calls of the host layer, one entry each: the name the fault
// seam knows it by and the function called. The table starts with the
// plain calls; the test build's fault seam replaces entries at start
// (fault_seam.cpp), so every call of host_io.cpp can be counted and failed
// without the installed programs holding any of that code.
#pragma once
#include <cstddef>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

// The kinds of call that the seam counts: each entry of the table is one,
// in the order of the table, so that "the n-th call" of a kind is the n-th
// call of that system call.
enum class HostOp {
  Open, Read, Pread, Write, Pwrite, Seek, Truncate, Fsync, Fdatasync, Rename, Close,
  Stat, Fstat, Unlink, Chmod, Chown, OpenDir, FdOpenDir, ReadDir, CloseDir, Access, Lock, Flags, Link,
  ListXattr, GetXattr, SetXattr, ReadLink, RemoveXattr, MakeDir, Lookup, Poll,
  Count
};

template <typename Call>
struct HostCall {
  const char* name;
  Call* call;
};

struct HostCallTable {
  HostCall<int(int dirFd, const char* name, int flags, mode_t mode)> openat;
  HostCall<ssize_t(int fd, void* buffer, size_t count)> read;
  HostCall<ssize_t(int fd, void* buffer, size_t count, off_t offset)> pread;
  HostCall<ssize_t(int fd, const void* buffer, size_t count)> write;
  HostCall<ssize_t(int fd, const void* buffer, size_t count, off_t offset)> pwrite;
  HostCall<off_t(int fd, off_t offset, int whence)> lseek;
  HostCall<int(int fd, off_t length)> ftruncate;
  HostCall<int(int fd)> fsync;
  HostCall<int(int fd)> fdatasync;
  HostCall<int(int fromDir, const char* from, int toDir, const char* to)> renameat;
  HostCall<int(int fd)> close;
  HostCall<int(int dirFd, const char* name, struct stat* st, int flags)> fstatat;
  HostCall<int(int fd, struct stat* st)> fstat;
  HostCall<int(int dirFd, const char* name, int flags)> unlinkat;
  HostCall<int(int fd, mode_t mode)> fchmod;
  HostCall<int(int fd, uid_t owner, gid_t group)> fchown;
  HostCall<DIR*(const char* path)> opendir;
  HostCall<DIR*(int fd)> fdopendir;
  HostCall<dirent*(DIR* dir)> readdir;
  HostCall<int(DIR* dir)> closedir;
  HostCall<int(const char* path, int mode)> access;
  HostCall<int(int fd, int operation)> flock;
  // F_GETFL and F_SETFL, the only commands used.
  HostCall<int(int fd, int command, int argument)> fcntl;
  // linkat of the unnamed file open at fd (through /proc) to dirFd/name.
  HostCall<int(int fd, int dirFd, const char* name)> linkOpenFile;
  HostCall<ssize_t(int fd, char* names, size_t size)> flistxattr;
  HostCall<ssize_t(int fd, const char* name, void* value, size_t size)> fgetxattr;
  HostCall<int(int fd, const char* name, const void* value, size_t size, int flags)> fsetxattr;
  // The target of a link, through the descriptor it was looked at by.
  HostCall<ssize_t(int dirFd, const char* name, char* buffer, size_t size)> readlinkat;
  HostCall<int(int fd, const char* name)> fremovexattr;
  HostCall<int(int dirFd, const char* name, mode_t mode)> mkdirat;
  // openat with O_PATH: a name found, nothing opened (the walk to a
  // directory, one component at a time).
  HostCall<int(int dirFd, const char* name, int flags)> lookupat;
  HostCall<int(struct pollfd* fds, nfds_t count, int timeoutMs)> poll;
};

// The calls in use.
extern HostCallTable hostCalls;
// The most a tone is waited for, in milliseconds; -1: its whole length.
// Only the test build's fault seam sets it (DOSHOST_TONE_MS).
extern int hostToneLimitMs;
// The plain system calls, as the table starts.
extern const HostCallTable plainHostCalls;
