#include "doshost/files/safe_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/dos_paths.h"

bool LinkMayBeFollowed(const struct stat& dir, const struct stat& link, uid_t follower) {
  bool shared = (dir.st_mode & S_ISVTX) != 0 || (dir.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == follower || link.st_uid == dir.st_uid;
}

// The name as opened: a regular file only, back in blocking mode.
static int KeepIfRegular(UniqueFd fd) {
  struct stat st;
  if (HostFstat(fd.Get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return -1;
  }
  if (HostSetNonblocking(fd.Get(), false) != 0) return -1;
  return fd.Release();
}

int SafeOpenAt(int dirFd, const std::string& name, int flags, mode_t mode, bool* created) {
  const char* leaf = name.c_str();
  if (created != nullptr) *created = false;
  int quiet = flags | O_NONBLOCK | O_CLOEXEC;
  // A new file is made only under a name that is free: no link is followed
  // to make its target.
  if ((flags & O_CREAT) != 0) quiet |= O_EXCL;
  int fd = HostOpenAt(dirFd, leaf, quiet | O_NOFOLLOW, mode);
  if (fd >= 0) {
    if ((flags & O_CREAT) == 0) return KeepIfRegular(UniqueFd(fd));
    int kept = KeepIfRegular(UniqueFd(fd));
    // A file this call made and cannot hand over goes again.
    int keptErrno = errno;
    if (kept < 0) HostUnlinkAt(dirFd, leaf);
    errno = keptErrno;
    if (created != nullptr) *created = kept >= 0;
    return kept;
  }
  if (errno != ELOOP && !(errno == EEXIST && (flags & O_EXCL) == 0)) return -1;
  if (errno == EEXIST) {
    // Asked to open or create, and the name is taken: opened as it is.
    quiet &= ~(O_CREAT | O_EXCL);
    fd = HostOpenAt(dirFd, leaf, quiet | O_NOFOLLOW, mode);
    if (fd >= 0) return KeepIfRegular(UniqueFd(fd));
    if (errno != ELOOP) return -1;
  }
  // A link (or a name that became one): followed only as the rule allows.
  struct stat dir;
  struct stat link;
  int dirAsked = dirFd == AT_FDCWD ? HostStat(".", &dir) : HostFstat(dirFd, &dir);
  if (dirAsked != 0) return -1;
  if (HostFstatAt(dirFd, leaf, &link, false) != 0) return -1;
  if (!S_ISLNK(link.st_mode) || !LinkMayBeFollowed(dir, link, geteuid())) {
    errno = EACCES;
    return -1;
  }
  fd = HostOpenAt(dirFd, leaf, quiet & ~(O_CREAT | O_EXCL), mode);
  if (fd < 0) {
    // A link to nothing: its target is not made, and asking again would
    // only meet the same link.
    if (errno == ENOENT) errno = EACCES;
    return -1;
  }
  return KeepIfRegular(UniqueFd(fd));
}

int SafeOpen(const std::string& path, int flags, mode_t mode, bool* created) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int dirFd = HostOpen(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  UniqueFd dir(dirFd);
  return SafeOpenAt(dir.Get(), name, flags, mode, created);
}
