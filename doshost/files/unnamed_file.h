// A new file with no name yet (O_TMPFILE), which a kill leaves nothing of;
// it is named (linked in) only when it is whole.
#pragma once
#include <string>
#include <sys/types.h>

#include "doshost/calls/unique_fd.h"
#include "doshost/errors/host_failure.h"

// Opens one in the directory dirFd when the file system allows (it can only be named later through /proc). fd stays closed where
// they do not, and the caller makes a named file instead; a real failure
// of the call is said of file.
HostFailure OpenUnnamedFile(int dirFd, mode_t mode, const char* call, const std::string& file, UniqueFd& fd,
                            const Here& where);
