// The usual replacement: the new file is written beside the target, unnamed
// where the file system allows, and renamed over it only when it is whole
// and flushed. A named temporary file is removed by the exit hook when the
// run ends on the way.
#pragma once
#include "doshost/errors/host_failure.h"
#include "doshost/files/record_file.h"
#include "doshost/files/replacement.h"

// The new file beside replacement.targetName in replacement.dirFd, open at
// file.fd. Returns what kept it from being made, if anything.
HostFailure OpenTemporary(RecordFile& file, Replacement& replacement, const Here& where);

// The flushed new file takes the target's name, and the directory is
// flushed. The ending signals are held from the rename on (the commit
// point). A failure of the directory's flush says that the new file is in
// place.
HostFailure RenameIntoPlace(RecordFile& file, Replacement& replacement, const Here& where);

// Removes the temporary file, if it has a name.
void RemoveTemporary(Replacement& replacement);
