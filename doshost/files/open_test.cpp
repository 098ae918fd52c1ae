#include "doshost/files/open_test.h"

#include <fcntl.h>
#include <string>

#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"

bool OpensForReadAndWrite(std::string_view name) {
  if (name.empty()) return false;
  std::string hostPath;
  if (ResolveDosPath(name, hostPath) != ErrNone) return false;
  // Not blocking: a named pipe without a writer is no file to wait for.
  int fd = HostOpen(hostPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  return HostClose(fd) == 0;
}
