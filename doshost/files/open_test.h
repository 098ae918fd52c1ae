// Whether a DOS name stands for a file that opens for reading and writing.
#pragma once
#include <string_view>

// False for a missing file, a read-only one, a bad name, and anything
// safe_open.h refuses (a planted link, a FIFO, a device, a directory).
bool OpensForReadAndWrite(std::string_view name);
