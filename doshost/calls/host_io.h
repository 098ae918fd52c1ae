// Every file system call of the programs goes through here: the one seam
// where the test build counts the calls and fails the n-th of a kind
// (fault_seam.h).
#pragma once
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

enum class HostOp {
  Open, Read, Write, Seek, Truncate, Fsync, Rename, Close,
  Stat, Unlink, Chmod, Chown, OpenDir, Lock, Link, Xattr, Flags,
  Count
};

int HostOpen(const char* path, int flags, mode_t mode = 0);
// Relative to an open directory (at AT_FDCWD: the current directory).
int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
ssize_t HostRead(int fd, void* buffer, size_t count);
ssize_t HostWrite(int fd, const void* buffer, size_t count);
// Reads or writes all of count at offset unless the file ends or refuses.
ssize_t HostPread(int fd, void* buffer, size_t count, off_t offset);
ssize_t HostPwrite(int fd, const void* buffer, size_t count, off_t offset);
off_t HostSeek(int fd, off_t offset, int whence);
int HostTruncate(int fd, off_t length);
int HostFsync(int fd);
// The data and the size only (of the Fsync kind): enough for a file whose
// name is on the disk already.
int HostFdatasync(int fd);
int HostRenameAt(int fromDir, const char* from, int toDir, const char* to);
int HostClose(int fd);
// stat, lstat (follow false) and fstat are one kind.
int HostStat(const char* path, struct stat* st, bool follow = true);
int HostFstat(int fd, struct stat* st);
int HostFstatAt(int dirFd, const char* name, struct stat* st, bool follow);
int HostUnlink(const char* path);
int HostUnlinkAt(int dirFd, const char* name);
int HostFchmod(int fd, mode_t mode);
int HostFchown(int fd, uid_t owner, gid_t group);
// A listing of a directory; closed with closedir.
DIR* HostOpenDir(const char* path);
// flock on the open file, LOCK_EX | LOCK_NB and the like.
int HostFlock(int fd, int operation);
// O_NONBLOCK on or off for the open file (fcntl F_SETFL).
int HostSetNonblocking(int fd, bool on);
// Gives the unnamed file open at fd the name dirFd/name.
int HostLinkOpenFile(int fd, int dirFd, const char* name);
// The extended attributes of one file copied to another; 0 when they are
// all there (a file system without them has none to copy).
int HostCopyXattrs(int fromFd, int toFd);
// One extended attribute of the open file (of the Xattr kind): its value
// read into value (at most size bytes; returns its length), set whole
// (created or replaced), or removed.
ssize_t HostGetXattr(int fd, const char* name, void* value, size_t size);
int HostSetXattr(int fd, const char* name, const void* value, size_t size);
int HostRemoveXattr(int fd, const char* name);
