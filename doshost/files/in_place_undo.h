// A directory the user may not write takes no new file, but a writable list
// of one name in it can still be rewritten in place, as the DOS program did.
// The old bytes are read first and kept in memory, so that a run that fails
// or is ended on the way puts them back.
#pragma once
#include <sys/stat.h>

#include "doshost/errors/host_failure.h"
#include "doshost/files/record_file.h"
#include "doshost/files/replacement.h"

// Reads the old list through a second descriptor (the first may only write),
// narrows the file's mode to replacement.modeAtMost (list_mode.h) and
// empties the file, which file then writes, for the new one. False when the
// old list cannot be kept or the mode not narrowed: then the file is as it
// was.
bool StartInPlace(RecordFile& file, Replacement& replacement, const struct stat& old);
// The new list flushed: the old bytes are let go.
HostFailure FinishInPlace(RecordFile& file, Replacement& replacement, const Here& where);
// The old bytes and mode back in the file, flushed.
void DropInPlace(Replacement& replacement);
