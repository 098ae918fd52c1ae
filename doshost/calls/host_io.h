// Every file system call of the programs goes through here, and from here
// through the call table (call_table.h), where the test build counts the
// calls and fails the n-th of a kind (fault_seam.h).
#pragma once
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

int HostOpen(const char* path, int flags, mode_t mode = 0);
// How long a tone of milliseconds is waited for: all of it, but at most
// DOSHOST_TONE_MS in the test build's programs, so that the tests that
// sound tones do not wait on them.
unsigned HostToneWait(unsigned milliseconds);
// Relative to an open directory (at AT_FDCWD: the current directory).
int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// A name found relative to an open directory, as an O_PATH descriptor:
// nothing opened, no permission but the directory's search needed.
int HostLookupAt(int dirFd, const char* name, int flags);
ssize_t HostRead(int fd, void* buffer, size_t count);
// Waits until fd is readable or hung up (events POLLIN), timeoutMs -1: for
// as long as it takes. A signal cuts it short (-1, EINTR), so that the
// caller can answer Ctrl-Break.
int HostPollIn(int fd, int timeoutMs);
ssize_t HostWrite(int fd, const void* buffer, size_t count);
// Reads or writes all of count at offset unless the file ends or refuses.
ssize_t HostPread(int fd, void* buffer, size_t count, off_t offset);
ssize_t HostPwrite(int fd, const void* buffer, size_t count, off_t offset);
off_t HostSeek(int fd, off_t offset, int whence);
int HostTruncate(int fd, off_t length);
int HostFsync(int fd);
// The data and the size only: enough for a file whose name is on the disk
// already.
int HostFdatasync(int fd);
int HostRenameAt(int fromDir, const char* from, int toDir, const char* to);
int HostClose(int fd);
// stat and lstat (follow false) are fstatat, of the Stat kind; fstat is
// its own.
int HostStat(const char* path, struct stat* st, bool follow = true);
int HostFstat(int fd, struct stat* st);
int HostFstatAt(int dirFd, const char* name, struct stat* st, bool follow);
// The target of the link open at linkFd (O_PATH) or named name in dirFd,
// of the Stat kind; the length, or -1.
ssize_t HostReadLinkAt(int dirFd, const char* name, char* buffer, size_t size);
int HostUnlink(const char* path);
int HostUnlinkAt(int dirFd, const char* name);
// A new directory dirFd/name of mode (less the umask).
int HostMakeDirAt(int dirFd, const char* name, mode_t mode);
int HostFchmod(int fd, mode_t mode);
int HostFchown(int fd, uid_t owner, gid_t group);
// A listing of a directory, of a path or of an open directory (which it
// then owns); its names one by one (nullptr at the end, or with errno set
// when the listing failed), and its end.
DIR* HostOpenDir(const char* path);
DIR* HostFdOpenDir(int fd);
dirent* HostReadDir(DIR* dir);
int HostCloseDir(DIR* dir);
// access(2): whether path may be used so (mode as R_OK, X_OK...).
int HostAccess(const char* path, int mode);
// flock on the open file, LOCK_EX | LOCK_NB and the like.
int HostFlock(int fd, int operation);
// O_NONBLOCK on or off for the open file (fcntl F_SETFL).
int HostSetNonblocking(int fd, bool on);
// Gives the unnamed file open at fd the name dirFd/name.
int HostLinkOpenFile(int fd, int dirFd, const char* name);
// The extended attributes of one file copied to another; 0 when they are
// all there (a file system without them has none to copy).
int HostCopyXattrs(int fromFd, int toFd);
// One extended attribute of the open file: its value read into value (at
// most size bytes; returns its length), set whole (created or replaced), or
// removed.
ssize_t HostGetXattr(int fd, const char* name, void* value, size_t size);
int HostSetXattr(int fd, const char* name, const void* value, size_t size);
int HostRemoveXattr(int fd, const char* name);
