// Every file system call of the programs goes through here, so that tests can
// make the n-th call of a kind fail with a chosen errno.
#pragma once
#include <cstddef>
#include <sys/types.h>

enum class HostOp { Open, Read, Write, Seek, Truncate, Fsync, Rename, Close, Count };

int HostOpen(const char* path, int flags, mode_t mode = 0);
ssize_t HostRead(int fd, void* buffer, size_t count);
ssize_t HostWrite(int fd, const void* buffer, size_t count);
off_t HostSeek(int fd, off_t offset, int whence);
int HostTruncate(int fd, off_t length);
int HostFsync(int fd);
int HostRename(const char* from, const char* to);
int HostClose(int fd);

// Makes call number nth (counted from 1 since the last reset) of op fail with
// hostErrno. A write that fails with ENOSPC after a partial write is not
// simulated: the call fails whole.
void InjectHostFault(HostOp op, int nth, int hostErrno);
void ResetHostFaults();
// Calls of op since the last reset.
int HostCallCount(HostOp op);

// Reads DOSHOST_FAULT ("op:nth:errno", e.g. "write:3:28", op one of open read
// write seek truncate fsync rename close) so that whole programs can be
// failed from outside in tests.
void InjectHostFaultFromEnvironment();
