#include "doshost/process/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

void GuardStandardDescriptors() {
  // One call tells which of the three are closed: poll marks them POLLNVAL.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  bool polled = poll(standard, 3, 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    bool closed = polled ? (standard[fd].revents & POLLNVAL) != 0 : fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    // The lowest free descriptor is this one, since those below are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) _exit(opened < 0 ? ErrTooManyOpenFiles : ErrGeneralFailure);
  }
}
