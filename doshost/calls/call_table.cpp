#include "doshost/calls/call_table.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

// openat and fcntl take their last argument through "...": a fixed one here.
static int PlainOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  return openat(dirFd, name, flags, mode);
}

static int PlainLookupAt(int dirFd, const char* name, int flags) { return openat(dirFd, name, flags | O_PATH); }

static int PlainFcntl(int fd, int command, int argument) { return fcntl(fd, command, argument); }

// Through /proc: linkat with AT_EMPTY_PATH would need a privilege.
static int PlainLinkOpenFile(int fd, int dirFd, const char* name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
}

extern constexpr HostCallTable plainHostCalls = {
    {"open", PlainOpenAt},
    {"read", read},
    {"pread", pread},
    {"write", write},
    {"pwrite", pwrite},
    {"seek", lseek},
    {"truncate", ftruncate},
    {"fsync", fsync},
    {"fdatasync", fdatasync},
    {"rename", renameat},
    {"close", close},
    {"stat", fstatat},
    {"fstat", fstat},
    {"unlink", unlinkat},
    {"chmod", fchmod},
    {"chown", fchown},
    {"opendir", opendir},
    {"fdopendir", fdopendir},
    {"readdir", readdir},
    {"closedir", closedir},
    {"access", access},
    {"lock", flock},
    {"flags", PlainFcntl},
    {"link", PlainLinkOpenFile},
    {"listxattr", flistxattr},
    {"getxattr", fgetxattr},
    {"setxattr", fsetxattr},
    {"readlink", readlinkat},
    {"removexattr", fremovexattr},
    {"mkdir", mkdirat},
    {"lookup", PlainLookupAt},
    {"poll", poll},
};

constinit HostCallTable hostCalls = plainHostCalls;
constinit int hostToneLimitMs = -1;

// An entry for each kind of call, and a kind for each entry.
static_assert(sizeof(HostCallTable) == static_cast<size_t>(HostOp::Count) * sizeof(HostCall<int(int)>));
