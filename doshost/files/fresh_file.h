// A new file under a name nothing holds yet.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

#include "doshost/errors/host_failure.h"

// Writes bytes, flushed, as a new file of the given name in the host
// directory dir, without ever opening or replacing what is there: the file
// is unnamed until it is whole and then linked to the name (named at once,
// exclusively, where the file system has no unnamed files). Gives the call
// that failed, naming the file or dir; a failure with EEXIST means the name
// was taken, and nothing was written.
HostFailure WriteFreshFile(const std::string& dir, const std::string& name, std::string_view bytes, const Here& where,
                           mode_t mode = 0666);
