// The fault seam of the test build: every host call counted, and the n-th
// call of a kind made to fail with a chosen errno. Only the tests and the
// test build's programs link it; the installed programs hold none of it.
#pragma once
#include <string>
#include <vector>

#include "doshost/calls/host_io.h"

// Makes call number nth (counted from 1 since the last reset) of op fail with
// hostErrno. A write that fails with ENOSPC after a partial write is not
// simulated: the call fails whole.
void InjectHostFault(HostOp op, int nth, int hostErrno);
void ResetHostFaults();
// Calls of op since the last reset.
int HostCallCount(HostOp op);
// The name of an op as DOSHOST_FAULT spells it.
const char* HostOpName(HostOp op);

// Counts one call of op; true, with errno set, when it is to fail. An
// injected EINTR stands for a signal that interrupted the call: the
// wrappers retry it like a real one, so it does not fail.
bool InjectedFailure(HostOp op);

// Whole programs are failed from outside through DOSHOST_FAULT
// ("op:nth:errno", e.g. "write:3:28", op one of the names of HostOpName;
// several separated by commas), which this reads; the test build's programs
// call it before main.
void InjectHostFaultFromEnvironment();

// A call that changed what is on the disk, as the crash-state test replays
// it: a file made (Open), Write (bytes at offset), Truncate (to length),
// Fsync (of a file or a directory) or Unlink.
struct HostChange {
  HostOp op;
  std::string path;
  off_t offset = 0;
  std::string bytes;
  off_t length = 0;
};
// From now on every change is appended to into; nullptr stops it.
void RecordHostChanges(std::vector<HostChange>* into);
bool RecordingHostChanges();
// For the wrappers: the call that succeeded on fd, or on name in dirFd when
// name is given.
void NoteHostChange(HostOp op, int fd, const char* name, off_t offset, const void* bytes, size_t count);
