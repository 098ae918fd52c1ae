// The mode a rewritten list may have. A list converted from another file
// gets no permission bit that file lacks, so a private source stays private
// whichever way the list is written, except that the owner always keeps
// reading and writing it: a read-only source gives a list the owner can
// still edit. Without a source the mode stays as it is.
#pragma once
#include <sys/types.h>

// What RecordFile::modeAtMost holds when there is no source to narrow to.
constexpr mode_t noModeLimit = 07777;

constexpr mode_t ModeWithin(mode_t mode, mode_t atMost) {
  if (atMost == noModeLimit) return mode & 07777;
  return (mode & (atMost | 0600) & 0777) | 0600;
}
