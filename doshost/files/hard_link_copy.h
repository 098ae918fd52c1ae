// A list with more than one name: every name must show the new list, so the
// new list is copied into the old file itself. Before the file is touched a
// copy is made durable beside it (NAME.undo: the new list's own file, with
// the old bytes, their lengths and checksums after the new ones); a failure
// or an ending signal puts the old bytes back from it at once, and the next
// run that finds it (after a crash or a kill) puts them back then. So every
// name holds the old list or the whole new one. The copy knows its list by
// what the list holds, not by its inode: a list that is neither the old
// one, the new one nor a rewrite of one into the other cut short is the
// user's, and stays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "doshost/errors/host_failure.h"
#include "doshost/files/record_file.h"
#include "doshost/files/replacement.h"
#include "doshost/files/safe_open.h"

std::string UndoNameOf(const std::string& name);

// The new list, whole and flushed at file.fd (file.size bytes), into the old
// file at replacement.originalFd: the copy (file.fd itself, which takes the
// copy's name and gives up its own), flushed with its name; the file's mode
// narrowed to replacement.modeAtMost (list_mode.h); the rewrite, flushed;
// the copy's name removed, flushed (the commit point: the ending signals
// are held from there). On a failure before the commit point the old bytes
// and mode are back.
HostFailure CopyIntoEveryName(RecordFile& file, Replacement& replacement, const Here& where);

// Puts back the old bytes of a rewrite that a crash or a kill interrupted,
// from the copy beside the list just opened for writing (safe_open.h), and
// removes the copy. Only a copy of the user's own, in a directory only its
// owner writes (a name of the new file that a crash left beside it goes
// first); a copy that is not whole (the crash came before the file was
// touched) just goes. When the list holds anything but the old bytes, the
// new ones or a mix of the two at their places (or is gone), it is left as
// it is: the copy is set aside under the first free name of NAME.undo.1 ..
// NAME.undo.99, and one line on standard error says so.
HostFailure PutBackInterruptedCopy(const OpenedName& list, const Here& where, bool* putBack = nullptr);

// Whether list is what a rewrite of old into fresh leaves when it is cut
// short anywhere: its length between theirs, and each byte the old list's
// or the new one's at that place, or a zero of a write the disk had not
// filled yet.
bool IsOldNewOrBetween(std::string_view list, std::string_view old, std::string_view fresh);
