// The tuning of the ways a file is written anew, in one place: handed to the
// replacement with the file, so that tests can turn a choice off to walk the
// other way.
#pragma once

struct ReplacementOptions {
  // The new file is written unnamed (O_TMPFILE) where the file system
  // allows, so that a kill leaves nothing behind.
  bool unnamedTemporaryFiles = true;
};
