// The fault seam's table and counters. Compiled only into the test build's
// programs and the tests: the installed programs hold none of it.
#include "doshost/calls/fault_seam.h"

#include <cerrno>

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
