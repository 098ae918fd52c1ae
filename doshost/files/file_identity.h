// What a file on the disk is, to tell whether another program changed it.
#pragma once
#include <cstdint>
#include <string_view>
#include <sys/types.h>

#include "doshost/process/failure_report.h"

struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
};
// The file open at fd, bound to the DOS name (named if it cannot be looked
// at, which ends the program with the failure report).
FileIdentity IdentityOfOpenFile(int fd, std::string_view name, const Here& where = Here::current());
// The file a DOS name stands for now; exists is false when there is none.
// A file that cannot be looked at ends the program with the failure report.
FileIdentity IdentityOfName(std::string_view name, const Here& where = Here::current());
// Whether anything at all (a file, a directory, a link, even a broken one)
// holds the DOS name; a name that cannot be looked at counts as taken.
bool NameIsTaken(std::string_view name);
bool SameFileState(const FileIdentity& a, const FileIdentity& b);
