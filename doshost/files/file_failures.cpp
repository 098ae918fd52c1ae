#include "doshost/files/file_failures.h"

#include <cerrno>
#include <fcntl.h>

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

int OpenOrFail(const std::string& hostPath, int flags, const Here& where) {
  int fd = HostOpen(hostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) FailToOpen(errno, (flags & O_CREAT) != 0, where);
  return fd;
}
