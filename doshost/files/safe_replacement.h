// The safe way to write a record file anew: the old file stays untouched
// until the new one is whole on the disk (replace_by_rename.h), or, for a
// file of several names, until a copy of the old bytes is (hard_link_copy.h);
// in a directory that takes no new file, in place with the old bytes kept
// in memory (in_place_undo.h).
#pragma once

#include "doshost/errors/host_failure.h"
#include "doshost/files/record_file.h"
#include "doshost/files/replacement.h"

// Opens the file to be written anew (length 0) as safe_open.h says: a link
// of another user's in a shared directory, a FIFO, a device, a directory, a
// file of another user's in a sticky shared directory are refused with 5,
// as is a file that may not be written. First puts back the old bytes of a
// rewrite that a crash interrupted. Keeps the old file's mode, owner, group
// and extended attributes; a symbolic link keeps pointing to the new file.
// A file with more than one name gets the new list copied into it at the
// end, so every name shows it, except in a directory others may write
// (anyone could have made the second name): there only the name given is
// replaced, and the words say that the other names keep the old list. A
// file open in source (a list being converted) is never written: a name
// that stands for it gets a new file; and the new file's mode is no wider
// than source's. file is then written as any record file; replacement
// (its options set before) holds the rest of the work until the end.
HostFailure StartReplacement(RecordFile& file, Replacement& replacement, const RecordFile* source, const Here& where);
// StartReplacement, ending the run with the failure report on a failure.
void RewriteRecordFileSafely(RecordFile& file, Replacement& replacement, const RecordFile* source = nullptr,
                             const Here& where = Here::current());

// The new file takes the old one's place. On a failure before the commit
// point the old file is as it was, and the replacement dropped.
HostFailure FinishReplacementOf(RecordFile& file, Replacement& replacement, const Here& where);
// A failure of FinishReplacementOf after the commit point: the new file is
// in place, but may not survive a crash (its words say so).
bool FailedAfterCommit(const HostFailure& failure);
// FinishReplacementOf, ending the run with the failure report on a failure.
void FinishReplacement(RecordFile& file, Replacement& replacement, const Here& where = Here::current());
// The new file dropped, the old one as it was, everything closed.
void DropReplacement(RecordFile& file, Replacement& replacement);
