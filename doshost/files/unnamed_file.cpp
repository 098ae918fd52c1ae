#include "doshost/files/unnamed_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"

HostFailure OpenUnnamedFile(int dirFd, mode_t mode, const char* call, const std::string& file, UniqueFd& fd,
                            const Here& where) {
  if (HostAccess("/proc/self/fd", X_OK) != 0) return NoFailure();
  fd.Reset(HostOpenAt(dirFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode));
  // Kernels and file systems without unnamed files say so in one of these.
  if (!fd.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return CallFailed(call, errno, file, where);
  return NoFailure();
}
