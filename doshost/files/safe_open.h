// Opening a name in a directory that others may write to (a group
// directory, a sticky one like /tmp, a door's shared directory), the way mail
// delivery programs open a mailbox there: the name may have been planted by
// someone else, as a link, a FIFO or a device.
#pragma once
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Whether a link in a directory of this kind may be followed: in a sticky or
// world-writable directory only a link of the user's own or of the
// directory's owner (the kernel's protected_symlinks rule, applied whatever
// the machine's setting). dir is the directory's stat, link the link's lstat.
bool LinkMayBeFollowed(const struct stat& dir, const struct stat& link, uid_t follower);

// openat(dirFd, name, flags, mode) for a name someone else could have
// planted. Never waits on the open (a FIFO with nobody at the other end);
// follows a final link only as LinkMayBeFollowed allows; gives a descriptor
// only for a regular file, in blocking mode. O_CREAT makes a file only where
// the name is free (it never makes a link's target). Returns the descriptor
// (close on exec), with *created (when given) telling whether this call made
// the file; or -1 with errno: EACCES for a link refused, a name that
// is no regular file or a link to nothing, else the open's own errno.
int SafeOpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0, bool* created = nullptr);
// The same for a path: its directory part is opened (following links: it was
// given by the user) and the last part opened in it.
int SafeOpen(const std::string& path, int flags, mode_t mode = 0, bool* created = nullptr);
