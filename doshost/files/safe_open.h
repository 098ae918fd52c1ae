// The one way the programs open a file by name: relative to its directory's
// descriptor, never following a link or waiting on the way, every check made
// on what was opened. A directory that others may write to (a group
// directory, a sticky one like /tmp, a door's shared directory) may hold
// names planted by someone else, as a link, a FIFO or a device; the rules
// here are the kernel's protected_symlinks and protected_regular=2, applied
// whatever the machine is set to.
#pragma once
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "doshost/calls/unique_fd.h"
#include "doshost/errors/host_failure.h"

// Whether users other than its owner may make names in the directory.
bool DirectoryIsShared(const struct stat& dir);
// Whether a link in a directory of this kind may be followed: in a shared
// directory only a link of the user's own or of the directory's owner. dir
// is the directory's stat, link the link's.
bool LinkMayBeFollowed(const struct stat& dir, const struct stat& link, uid_t follower);
// Whether a file found (not made) in the directory may be written: in a
// sticky shared directory only one of the user's own or of its owner.
bool FoundFileMayBeWritten(const struct stat& dir, const struct stat& file, uid_t writer);

struct OpenRequest {
  int access = 0;             // O_RDONLY, O_WRONLY or O_RDWR
  bool create = false;        // make the file where the name is free
  bool mustExist = true;      // false: a free name is an answer too (fd not open)
  bool fifoAllowed = false;   // a FIFO is data too (a hand-off a reader pipes)
  bool createThroughLink = true;  // a link to nothing may have its target made
  bool followLinks = true;    // false: a link is refused whoever made it
  bool exclusive = false;     // with create: only a name that is free (else EEXIST)
  mode_t mode = 0666;         // of a file made
};

// What was opened, and where: after following links, the directory that
// holds the file's name and that name.
struct OpenedName {
  UniqueFd fd;              // the file; not open when the name was free
  int dirFd = -1;           // the directory holding name (owned by ownedDir or the caller)
  UniqueFd ownedDir;        // a directory opened while following a link
  std::string dirPath;      // its host path, for the words and the temporaries
  std::string name;         // the last component in it
  struct stat file {};      // of fd, when open
  struct stat directory {}; // of dirFd
  bool created = false;     // this call made the file
  int linksFollowed = 0;

  std::string Path() const {
    if (dirPath.empty() || dirPath == ".") return name;
    return dirPath == "/" ? "/" + name : dirPath + "/" + name;
  }
};

// Opens name in the directory open at dirFd (its host path dirPath, for the
// words of a refusal), as the request says. Refused, with code 5 and the
// words of what was found: a link that may not be followed, a chain of more
// than 8 links, a directory, a FIFO (unless allowed), a device or a socket,
// a file found that may not be written, a name that keeps changing under
// the open. A FIFO opened is in blocking mode; a file made is of mode
// request.mode (less the umask).
HostFailure OpenInDirectory(int dirFd, const std::string& dirPath, const std::string& name, const OpenRequest& request,
                            OpenedName& opened, const Here& where);
// A directory by its host path, opened one directory at a time: no link on
// the way is followed but by the rule of a link in the directory that holds
// it (in a directory others can write, only the user's own or the
// directory owner's), so that no directory on the way can be swapped for
// another user's link. Gives it open for reading.
HostFailure OpenDirectoryPath(const std::string& hostDir, UniqueFd& dir, const Here& where);
// The same for a host path: its directory part is opened as
// OpenDirectoryPath does and the last part opened in it. A link's target is
// reached the same way, each directory inside it judged.
HostFailure OpenHostPath(const std::string& hostPath, const OpenRequest& request, OpenedName& opened,
                         const Here& where);
