// The fault seam of the test build: every host call counted, and the n-th
// call of a kind made to fail with a chosen errno. Only the tests and the
// test build's programs link it; the installed programs hold none of it.
#pragma once

#include "doshost/calls/call_table.h"
#include "doshost/calls/host_io.h"

// Makes call number nth (counted from 1 since the last reset) of op fail with
// hostErrno. A write that fails with ENOSPC after a partial write is not
// simulated: the call fails whole.
void InjectHostFault(HostOp op, int nth, int hostErrno);
// As the errno of a fault: the process is killed with SIGKILL just before
// the call is made, as a crash there would leave it.
constexpr int killedByFault = -9;
void ResetHostFaults();
// Calls of op since the last reset.
int HostCallCount(HostOp op);
// The name of an op as DOSHOST_FAULT spells it.
const char* HostOpName(HostOp op);

// Counts one call of op; true, with errno set, when it is to fail. An
// injected EINTR stands for a signal that interrupted the call: the
// wrappers retry it like a real one, so it does not fail. A killedByFault
// ends the process here.
bool InjectedFailure(HostOp op);

// Whole programs are failed from outside through DOSHOST_FAULT
// ("op:nth:errno", e.g. "write:3:28", op one of the names of HostOpName,
// errno "kill" for killedByFault; several separated by commas), which this
// reads; the test build's programs call it before main.
void InjectHostFaultFromEnvironment();
