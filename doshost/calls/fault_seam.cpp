// The fault seam's table and counters. Compiled only into the test build's
// programs and the tests: the installed programs hold none of it.
#include "doshost/calls/fault_seam.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

constexpr int opCount = static_cast<int>(HostOp::Count);
constexpr int maxFaults = 16;

struct HostFault {
  HostOp op;
  int nth;
  int hostErrno;
};

// The faults asked for and the calls counted so far, in this process.
struct FaultSeam {
  int callCounts[opCount];
  HostFault faults[maxFaults];
  int faultCount = 0;
};
static FaultSeam S;

void InjectHostFault(HostOp op, int nth, int hostErrno) {
  if (op == HostOp::Count || S.faultCount == maxFaults) return;
  S.faults[S.faultCount++] = HostFault{op, nth, hostErrno};
}

void ResetHostFaults() {
  S.faultCount = 0;
  for (int& count : S.callCounts) count = 0;
}

int HostCallCount(HostOp op) {
  if (op == HostOp::Count) return 0;
  return S.callCounts[static_cast<int>(op)];
}

// Counts one call of op; returns the errno it is to fail with, or 0.
static int CountCall(HostOp op) {
  int nth = ++S.callCounts[static_cast<int>(op)];
  for (int i = 0; i < S.faultCount; ++i)
    if (S.faults[i].op == op && S.faults[i].nth == nth) return S.faults[i].hostErrno;
  return 0;
}

// An injected EINTR stands for a signal that interrupted the call: the
// wrappers retry it like a real one, so it is not seen by the caller.
bool InjectedFailure(HostOp op) {
  int injected = CountCall(op);
  if (injected == 0 || injected == EINTR) return false;
  errno = injected;
  return true;
}

const char* HostOpName(HostOp op) {
  static const char* const names[opCount] = {"open",  "read",   "write", "seek",    "truncate", "fsync",
                                             "rename", "close", "stat",  "unlink",  "chmod",    "chown",
                                             "opendir", "lock", "link",  "xattr",   "flags"};
  if (op == HostOp::Count) return "?";
  return names[static_cast<int>(op)];
}

static std::vector<HostChange>* recordedChanges = nullptr;

void RecordHostChanges(std::vector<HostChange>* into) { recordedChanges = into; }

bool RecordingHostChanges() { return recordedChanges != nullptr; }

static std::string PathOfDescriptor(int fd) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t length = readlink(self, target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

void NoteHostChange(HostOp op, int fd, const char* name, off_t offset, const void* bytes, size_t count) {
  if (recordedChanges == nullptr) return;
  HostChange change;
  change.op = op;
  if (name == nullptr) {
    change.path = PathOfDescriptor(fd);
  } else if (name[0] == '/' || fd == AT_FDCWD) {
    change.path = name;
  } else {
    change.path = PathOfDescriptor(fd) + "/" + name;
  }
  change.offset = offset;
  change.length = offset;
  if (bytes != nullptr) change.bytes.assign(static_cast<const char*>(bytes), count);
  recordedChanges->push_back(std::move(change));
}
