// The safe way to write a record file anew: the old file stays untouched
// until the new one is whole on the disk beside it.
#pragma once
#include <string>
#include <string_view>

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
// A link of another user's in a sticky or world-writable directory is
// refused with 5. A read-only file fails with 5; in a directory that takes
// no new file, a writable file of one name is rewritten in place instead
// (its old bytes read first and put back should the run fail or be ended
// before the close has flushed the new ones). A file open in
// keepUntouched (a source being converted) is never written: a name that
// stands for it gets a new file.
void RewriteRecordFileSafely(RecordFile& file, const RecordFile* keepUntouched = nullptr,
                             const Here& where = Here::current());

// For CloseRecordFile and ReleaseRecordFile: the new file takes the old
// one's place, or is dropped.
void FinishReplacement(RecordFile& file, const Here& where);
void DropReplacement(RecordFile& file);

// Writes bytes, flushed, as a new file of the given name in the host
// directory dir, without ever opening or replacing what is there: the file
// is unnamed until it is whole and then linked to the name (named at once,
// exclusively, where the file system has no unnamed files). Returns 0 or the
// host errno; EEXIST means the name was taken, and nothing was written.
int WriteFreshFile(const std::string& dir, const std::string& name, std::string_view bytes);
