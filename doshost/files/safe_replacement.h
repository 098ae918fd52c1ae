// The safe way to write a record file anew: the old file stays untouched
// until the new one is whole on the disk beside it.
#pragma once
#include "doshost/files/record_file.h"

// Whether RewriteRecordFileSafely writes into an unnamed file where the file
// system allows (tests turn it off to walk the named form).
extern bool unnamedTemporaryFiles;

// Creates the file for writing (length 0), but the old file stays untouched
// until CloseRecordFile has written and flushed the new one beside it
// (unnamed where the file system allows) and renamed it over the old one.
// Keeps the old file's mode, owner, group and extended attributes; a file
// with more than one name gets the new list copied into it at the close, so
// every name shows it; a symbolic link is followed by the kernel alone (a
// link it protects is refused with 5) and keeps pointing to the new file.
// Fails with 5 for a read-only file or directory. A file open in
// keepUntouched (a source being converted) is never written: a name that
// stands for it gets a new file.
void RewriteRecordFileSafely(RecordFile& file, const RecordFile* keepUntouched = nullptr,
                             const Here& where = Here::current());

// For CloseRecordFile and ReleaseRecordFile: the new file takes the old
// one's place, or is dropped.
void FinishReplacement(RecordFile& file, const Here& where);
void DropReplacement(RecordFile& file);
