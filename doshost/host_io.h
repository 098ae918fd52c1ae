// Every file system call of the programs goes through here, so that tests can
// make the n-th call of a kind fail with a chosen errno.
#pragma once
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

enum class HostOp {
  Open, Read, Write, Seek, Truncate, Fsync, Rename, Close,
  Stat, Unlink, Chmod, Chown, OpenDir, Lock, Link, Xattr,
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
// Gives the unnamed file open at fd the name dirFd/name.
int HostLinkOpenFile(int fd, int dirFd, const char* name);
// The extended attributes of one file copied to another; 0 when they are
// all there (a file system without them has none to copy).
int HostCopyXattrs(int fromFd, int toFd);

// Makes call number nth (counted from 1 since the last reset) of op fail with
// hostErrno. A write that fails with ENOSPC after a partial write is not
// simulated: the call fails whole.
void InjectHostFault(HostOp op, int nth, int hostErrno);
void ResetHostFaults();
// Calls of op since the last reset.
int HostCallCount(HostOp op);
// The name of an op as DOSHOST_FAULT spells it.
const char* HostOpName(HostOp op);

// Reads DOSHOST_FAULT ("op:nth:errno", e.g. "write:3:28", op one of the
// names of HostOpName) so that whole programs can be failed from outside in
// tests. Only the test build's programs obey it: in a program built without
// the fault seam this does nothing.
void InjectHostFaultFromEnvironment();
