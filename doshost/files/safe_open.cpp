#include "doshost/files/safe_open.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/same_inode.h"

// Links followed from one name before the chain counts as a loop (the
// kernel allows 40; no list or archive needs more than a few).
constexpr int maxLinksFollowed = 8;
// How often a name that changed between the look and the open is tried
// again before it counts as one that keeps changing.
constexpr int openAttempts = 8;

bool DirectoryIsShared(const struct stat& dir) { return (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0; }

bool LinkMayBeFollowed(const struct stat& dir, const struct stat& link, uid_t follower) {
  return !DirectoryIsShared(dir) || link.st_uid == follower || link.st_uid == dir.st_uid;
}

bool FoundFileMayBeWritten(const struct stat& dir, const struct stat& file, uid_t writer) {
  bool stickyShared = (dir.st_mode & S_ISVTX) != 0 && DirectoryIsShared(dir);
  return !stickyShared || file.st_uid == writer || file.st_uid == dir.st_uid;
}

static std::string Joined(const std::string& dirPath, const std::string& name) {
  if (dirPath.empty() || dirPath == ".") return name;
  return dirPath == "/" ? "/" + name : dirPath + "/" + name;
}

static std::string Uid(uid_t uid) { return "(uid " + std::to_string(uid) + ")"; }

// What the name is, in words, when it is no file to read or write.
static std::string KindInWords(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is no regular file";
}

// The directory part and the last part of a link's target.
static void SplitTarget(const std::string& target, std::string& dir, std::string& leaf) {
  size_t end = target.find_last_not_of('/');
  std::string trimmed = end == std::string::npos ? "/" : target.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    leaf = trimmed;
  } else {
    dir = slash == 0 ? "/" : trimmed.substr(0, slash);
    leaf = trimmed.substr(slash + 1);
  }
}

static HostFailure FollowLink(int linkFd, const struct stat& link, const OpenRequest& request, OpenedName& opened,
                              const std::string& shown, const Here& where);

// One name in one directory (opened.dirFd, opened.directory set).
static HostFailure OpenHere(const std::string& name, const OpenRequest& request, OpenedName& opened,
                            const Here& where) {
  const std::string shown = Joined(opened.dirPath, name);
  opened.name = name;
  const int dirFd = opened.dirFd;
  for (int attempt = 1;; ++attempt) {
    if (attempt > openAttempts) return Refused(ErrAccessDenied, shown, "kept changing while it was opened", where);
    // First a look that opens nothing: a device is never opened, a link is
    // read through the descriptor that was judged.
    UniqueFd look(HostOpenAt(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!look.IsOpen()) {
      if (errno != ENOENT) return CallFailed("open", errno, shown, where);
      if (opened.linksFollowed > 0 && !request.createThroughLink)
        return Refused(ErrAccessDenied, shown, "is where a link to nothing points", where);
      if (request.create) {
        int fd = HostOpenAt(dirFd, name.c_str(),
                            request.access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            request.mode);
        if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: looked at again
        if (fd < 0) return CallFailed("create", errno, shown, where);
        // A file made here that cannot be handed over goes again.
        if (HostFstat(fd, &opened.file) != 0 || HostSetNonblocking(fd, false) != 0) {
          HostFailure failure = CallFailed("open", errno, shown, where);
          HostClose(fd);
          HostUnlinkAt(dirFd, name.c_str());
          return failure;
        }
        opened.fd.Reset(fd);
        opened.created = true;
        return NoFailure();
      }
      if (!request.mustExist) return NoFailure();
      return CallFailed("open", ENOENT, shown, where);
    }
    if (request.exclusive) return CallFailed("create", EEXIST, shown, where);
    struct stat seen;
    if (HostFstat(look.Get(), &seen) != 0) return CallFailed("stat", errno, shown, where);
    if (S_ISLNK(seen.st_mode) && !request.followLinks) return Refused(ErrAccessDenied, shown, "is a link", where);
    if (S_ISLNK(seen.st_mode)) return FollowLink(look.Get(), seen, request, opened, shown, where);
    if (!S_ISREG(seen.st_mode) && !(S_ISFIFO(seen.st_mode) && request.fifoAllowed))
      return Refused(ErrAccessDenied, shown, KindInWords(seen.st_mode), where);
    if (request.access != O_RDONLY && !FoundFileMayBeWritten(opened.directory, seen, geteuid()))
      return Refused(ErrAccessDenied, shown, "belongs to another user " + Uid(seen.st_uid) + " in a sticky directory",
                     where);
    int fd = HostOpenAt(dirFd, name.c_str(), request.access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOENT)) continue;  // swapped since the look
    if (fd < 0 && errno == ENXIO) return Refused(ErrAccessDenied, shown, "is a FIFO nobody reads", where);
    if (fd < 0) return CallFailed("open", errno, shown, where);
    UniqueFd file(fd);
    struct stat st;
    if (HostFstat(fd, &st) != 0) return CallFailed("stat", errno, shown, where);
    if (!SameInode(st, seen)) continue;
    if (HostSetNonblocking(fd, false) != 0) return CallFailed("fcntl", errno, shown, where);
    opened.file = st;
    opened.fd = std::move(file);
    return NoFailure();
  }
}

// The components of a path, in order; an absolute path starts at "/".
static std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path, start, end - start);
    start = end + 1;
  }
  return parts;
}

// The root, or the directory at dirFd again, as a descriptor that only
// finds names.
static int PathDescriptor(int dirFd, bool root) {
  return HostLookupAt(root ? AT_FDCWD : dirFd, root ? "/" : ".", O_DIRECTORY | O_CLOEXEC);
}

// A link on the way, judged by the directory that holds it (open at
// holderFd) and the descriptor it was looked at through: its target's
// components go before the rest. False with failure set when it may not be
// followed.
static bool TakeLinkOnTheWay(int linkFd, const struct stat& link, int holderFd, const std::string& shown,
                             int& linksFollowed, std::deque<std::string>& rest, bool& fromRoot, HostFailure& failure,
                             const Here& where) {
  struct stat holder;
  if (HostFstat(holderFd, &holder) != 0) {
    failure = CallFailed("stat", errno, shown, where);
    return false;
  }
  if (!LinkMayBeFollowed(holder, link, geteuid())) {
    failure = Refused(ErrAccessDenied, shown, "is a link of another user's " + Uid(link.st_uid), where);
    return false;
  }
  if (++linksFollowed > maxLinksFollowed) {
    failure = Refused(ErrAccessDenied, shown, "is a chain of more than 8 links", where);
    return false;
  }
  char target[4096];
  ssize_t length = HostReadLinkAt(linkFd, "", target, sizeof target);
  if (length < 0) {
    failure = CallFailed("readlink", errno, shown, where);
    return false;
  }
  if (length == 0 || static_cast<size_t>(length) == sizeof target) {
    failure = Refused(ErrAccessDenied, shown, "is a link too long to follow", where);
    return false;
  }
  std::string to(target, static_cast<size_t>(length));
  std::deque<std::string> parts = Components(to);
  rest.insert(rest.begin(), parts.begin(), parts.end());
  fromRoot = to[0] == '/';
  return true;
}

// Walks path from the directory at baseFd one directory at a time: each
// found without following a link, and a link met on the way followed only
// by the rule a last component's link has, judged in the directory that
// holds it. shownBase names baseFd in the words of a failure. Gives the
// last directory open for reading.
static HostFailure OpenDirectoryHops(int baseFd, const std::string& shownBase, const std::string& path,
                                     int& linksFollowed, UniqueFd& dir, const Here& where) {
  static const std::string root = "/";
  std::deque<std::string> rest = Components(path);
  bool fromRoot = !path.empty() && path[0] == '/';
  std::string shown = fromRoot ? root : shownBase;
  int changes = 0;
  UniqueFd here(PathDescriptor(baseFd, fromRoot));
  if (!here.IsOpen()) return CallFailed("open", errno, shown, where);
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    std::string next = Joined(shown, part);
    // The last directory is opened for reading at once where it is one and
    // no link (a look and a second open of it before); anything else, a link
    // too, is looked at below.
    if (rest.empty()) {
      dir.Reset(HostOpenAt(here.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir.IsOpen()) return NoFailure();
      if (errno != ENOTDIR) return CallFailed("open", errno == ENOENT ? ENOTDIR : errno, next);
    }
    // A directory is found as one at once; anything else is looked at.
    UniqueFd look(HostLookupAt(here.Get(), part.c_str(), O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (look.IsOpen()) {
      here = std::move(look);
      shown = next;
      continue;
    }
    if (errno != ENOTDIR) return CallFailed("open", errno == ENOENT ? ENOTDIR : errno, next, where);
    look.Reset(HostLookupAt(here.Get(), part.c_str(), O_NOFOLLOW | O_CLOEXEC));
    if (!look.IsOpen()) return CallFailed("open", errno == ENOENT ? ENOTDIR : errno, next, where);
    struct stat seen;
    if (HostFstat(look.Get(), &seen) != 0) return CallFailed("stat", errno, next, where);
    // Swapped for a directory since the first look: looked at again.
    if (S_ISDIR(seen.st_mode)) {
      if (++changes > openAttempts) return Refused(ErrAccessDenied, next, "kept changing while it was opened", where);
      rest.push_front(part);
      continue;
    }
    if (!S_ISLNK(seen.st_mode)) return CallFailed("open", ENOTDIR, next, where);
    HostFailure failure = NoFailure();
    bool toRoot = false;
    if (!TakeLinkOnTheWay(look.Get(), seen, here.Get(), next, linksFollowed, rest, toRoot, failure, where))
      return failure;
    if (toRoot) {
      here.Reset(PathDescriptor(here.Get(), true));
      if (!here.IsOpen()) return CallFailed("open", errno, root, where);
      shown = root;
    }
  }
  dir.Reset(HostOpenAt(here.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen()) return CallFailed("open", errno == ENOENT ? ENOTDIR : errno, shown, where);
  return NoFailure();
}

// A link, judged by the descriptor it was looked at through: followed one
// hop, its target opened the same way and judged again.
static HostFailure FollowLink(int linkFd, const struct stat& link, const OpenRequest& request, OpenedName& opened,
                              const std::string& shown, const Here& where) {
  if (!LinkMayBeFollowed(opened.directory, link, geteuid()))
    return Refused(ErrAccessDenied, shown, "is a link of another user's " + Uid(link.st_uid), where);
  if (++opened.linksFollowed > maxLinksFollowed)
    return Refused(ErrAccessDenied, shown, "is a chain of more than 8 links", where);
  char target[4096];
  ssize_t length = HostReadLinkAt(linkFd, "", target, sizeof target);
  if (length < 0) return CallFailed("readlink", errno, shown, where);
  if (length == 0 || static_cast<size_t>(length) == sizeof target)
    return Refused(ErrAccessDenied, shown, "is a link too long to follow", where);
  std::string to(target, static_cast<size_t>(length));
  std::string dirPart, leaf;
  SplitTarget(to, dirPart, leaf);
  if (leaf.empty() || leaf == "." || leaf == ".." || to.back() == '/')
    return Refused(ErrAccessDenied, shown, "is a link to a directory", where);
  // Every directory on the way to the target is judged as it is reached:
  // the link is the user's, but a directory it passes through may be in a
  // place others can write, and be swapped for their link.
  std::string nextPath = dirPart.empty() ? opened.dirPath
                         : dirPart[0] == '/' ? dirPart
                                             : Joined(opened.dirPath, dirPart);
  UniqueFd nextDir;
  HostFailure failure = OpenDirectoryHops(opened.dirFd, opened.dirPath, dirPart, opened.linksFollowed, nextDir, where);
  if (failure.Failed()) return failure;
  opened.dirFd = nextDir.Get();
  opened.ownedDir = std::move(nextDir);
  opened.dirPath = nextPath;
  if (HostFstat(opened.dirFd, &opened.directory) != 0) return CallFailed("stat", errno, nextPath, where);
  return OpenHere(leaf, request, opened, where);
}

HostFailure OpenInDirectory(int dirFd, const std::string& dirPath, const std::string& name, const OpenRequest& request,
                            OpenedName& opened, const Here& where) {
  opened = OpenedName{};
  opened.dirFd = dirFd;
  opened.dirPath = dirPath;
  if (HostFstat(dirFd, &opened.directory) != 0) return CallFailed("stat", errno, dirPath, where);
  return OpenHere(name, request, opened, where);
}

HostFailure OpenDirectoryPath(const std::string& hostDir, UniqueFd& dir, const Here& where) {
  int linksFollowed = 0;
  return OpenDirectoryHops(AT_FDCWD, ".", hostDir, linksFollowed, dir, where);
}

HostFailure OpenHostPath(const std::string& hostPath, const OpenRequest& request, OpenedName& opened,
                         const Here& where) {
  size_t slash = hostPath.find_last_of('/');
  std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  std::string dirPath = DirectoryOf(hostPath);
  opened = OpenedName{};
  UniqueFd dir;
  // Links on the way to the directory are not the name's own: a file may
  // still be made in a directory reached through one.
  int linksOnTheWay = 0;
  HostFailure failure = OpenDirectoryHops(AT_FDCWD, ".", dirPath, linksOnTheWay, dir, where);
  if (failure.Failed()) return failure;
  failure = OpenInDirectory(dir.Get(), dirPath, name, request, opened, where);
  // The directory the name was found in is kept with the answer, unless a
  // link led to another.
  if (!opened.ownedDir.IsOpen()) opened.ownedDir = std::move(dir);
  return failure;
}
