// What a failed host operation says about itself, carried back to the
// program, which turns it into its report in one place: the DOS number the
// report shows, the call or step that failed, the file, the host errno and
// words for what was found.
#pragma once
#include <source_location>
#include <string>
#include <utility>

#include "doshost/errors/dos_errors.h"

// The place in the program that a failure report names: the call of the
// program's that failed, as its caller sees it. Every operation that can
// fail takes it from its caller and gives it to the failure it makes, which
// carries it from then on.
using Here = std::source_location;

struct HostFailure {
  DosError code = ErrNone;  // ErrNone: nothing failed
  int hostErrno = 0;        // 0 when no system call failed (a refusal)
  const char* call = "";    // "open", "write", "rename", ... or a step
  std::string file;         // the name as the user sees it
  std::string found;        // what was found, in words ("is a FIFO")
  Here where = Here::current();  // set where the failure is made
  bool done = false;        // what was asked is done; a step after it failed

  bool Failed() const { return code != ErrNone; }
};

// Nothing failed.
inline HostFailure NoFailure() { return HostFailure{}; }

// A failed system call: the DOS number for its errno.
inline HostFailure CallFailed(const char* call, int hostErrno, std::string file, const Here& where = Here::current()) {
  return HostFailure{DosErrorFromErrno(hostErrno), hostErrno, call, std::move(file), {}, where};
}

// A refusal of what was found, with the DOS number the program reports.
inline HostFailure Refused(DosError code, std::string file, std::string found, const Here& where = Here::current()) {
  return HostFailure{code, 0, "check", std::move(file), std::move(found), where};
}
