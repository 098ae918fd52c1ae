#include "doshost/files/file_failures.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"

void FailWithErrno(int hostErrno, const Here& where) { RunError(DosErrorFromErrno(hostErrno), where); }

std::string HostPathOf(std::string_view name, const Here& where) {
  std::string hostPath;
  DosError result = ResolveDosPath(name, hostPath);
  if (result != ErrNone) RunError(result, where);
  return hostPath;
}

// A missing file is 2 when opening it; when creating, the host says ENOENT
// only because a directory on the way is missing, and DOS calls that 3.
void FailToOpen(int hostErrno, bool creating, const Here& where) {
  if (hostErrno == ENOENT && creating) RunError(ErrPathNotFound, where);
  FailWithErrno(hostErrno, where);
}

void FailOpening(const HostFailure& failure, bool creating, const Here& where) {
  if (failure.hostErrno != 0) FailToOpen(failure.hostErrno, creating, where);
  FailWith(failure, where);
}

void SayFailure(const HostFailure& failure) {
  // A failed call speaks through its DOS number; what was found is said.
  if (!failure.Failed() || failure.found.empty()) return;
  std::string line = std::string(program_invocation_short_name) + ": " + failure.file;
  line += " " + failure.found;
  if (failure.hostErrno != 0) line += std::string(" (") + failure.call + ": " + std::strerror(failure.hostErrno) + ")";
  else line += "; left alone";
  line += "\n";
  HostWrite(STDERR_FILENO, line.data(), line.size());
}

void FailWith(const HostFailure& failure, const Here& where) {
  SayFailure(failure);
  RunError(failure.code, where);
}
