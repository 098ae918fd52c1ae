// A record of the file system calls a run makes, for tests that rebuild
// what the disk could hold after a crash at any point of the run. Part of
// the fault seam: only the tests and the test build's programs have it.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "doshost/calls/call_table.h"

// One call that succeeded, with what it changed.
struct HostCallRecord {
  HostOp op;
  int fd = -1;      // the descriptor called on; for a call by name its directory (AT_FDCWD)
  int result = -1;  // an open's new descriptor
  int flags = 0;    // an open's flags
  std::string name;     // the name opened, renamed, linked or removed
  std::string newName;  // a rename's new name
  off_t offset = 0;     // where a write began; a truncation's length
  std::string data;     // the bytes written
};

// While one lives, every successful call that opens, writes, truncates,
// flushes, names, sets or removes an attribute or closes is recorded in calls, in order.
class HostCallRecorder {
 public:
  HostCallRecorder();
  ~HostCallRecorder();
  HostCallRecorder(const HostCallRecorder&) = delete;
  HostCallRecorder& operator=(const HostCallRecorder&) = delete;
  std::vector<HostCallRecord> calls;
};

// For the call wrappers: whether a recorder listens, and the record.
bool HostCallsRecorded();
void RecordHostCall(HostCallRecord record);
