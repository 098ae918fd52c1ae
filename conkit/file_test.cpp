/*
 * Existence here means opening for both reading and writing, so a file the process may not write
 * counts as missing.
 */
#include "conkit/file_test.h"

#include "doshost/files/open_test.h"

bool FileExists(std::string_view path) { return OpensForReadAndWrite(path); }
