// Whether a DOS name stands for a file that opens for reading and writing.
#pragma once
#include <string_view>

// False for a missing file, a read-only one, a directory or a bad name; a
// named pipe is not waited for.
bool OpensForReadAndWrite(std::string_view name);
