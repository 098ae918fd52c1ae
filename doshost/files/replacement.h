// A record file being written anew (safe_replacement.h): records go to a
// temporary file beside the target, which replaces the target at the end
// only when everything succeeded. Owned by the code that rewrites the file,
// and handed with it to each step.
#pragma once
#include <string>
#include <sys/types.h>

#include "doshost/files/replacement_options.h"

struct Replacement {
  bool replacing = false;
  ReplacementOptions options;      // how the new file is made; set before it is started
  std::string targetPath;          // host path of the file being replaced
  std::string targetName;          // its last component
  std::string tempName;            // the temporary file's name once it has one
  std::string tempPath;            // host path of the temporary file
  int dirFd = -1;                  // the target's directory
  int originalFd = -1;             // the old file, when there is one
  bool copyBack = false;           // the new list is copied into the old file at the end
  bool inPlace = false;            // the old file itself is written (its directory takes no new file)
  bool otherNamesKeepOld = false;  // a file of several names in a shared directory: only this name is replaced
  mode_t modeAtMost = 07777;       // the new file's mode bits are within these (list_mode.h)
};
