#include "doshost/process/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) _exit(opened < 0 ? ErrTooManyOpenFiles : ErrGeneralFailure);
  }
}
