// Whether two looks at files saw the same file: the same device and inode,
// whatever names led there.
#pragma once
#include <sys/stat.h>

inline bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
