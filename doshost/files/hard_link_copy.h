// A list with more than one name: every name must show the new list, so the
// new list is copied into the old file itself. Before the file is touched a
// copy of its old bytes is made durable beside it (NAME.undo, with the
// file's identity, length and checksum); a failure or an ending signal puts
// the old bytes back from it at once, and the next run that finds it (after
// a crash or a kill) puts them back then. So every name holds the old list
// or the whole new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "doshost/errors/host_failure.h"
#include "doshost/files/record_file.h"
#include "doshost/files/safe_open.h"

std::string UndoNameOf(const std::string& name);

// The copy begins with a head of this many bytes, which names the file it
// belongs to by its device and inode.
constexpr size_t undoHeadSize = 40;
// Makes the head name st's file (and sums the head anew): how a copy is
// made, and how a list moved with its copy, as a crash test lays it down
// again, stays the file its copy names.
void NameFileInUndoHead(uint8_t* head, const struct stat& st);

// The new list, whole and flushed at file.fd (file.size bytes), into the old
// file at file.originalFd: the copy of the old bytes, flushed with its
// name; the rewrite, flushed; the copy's name removed, flushed (the commit
// point: the ending signals are held from there). On a failure before the
// commit point the old bytes are back.
HostFailure CopyIntoEveryName(RecordFile& file);

// Puts back the old bytes of a rewrite that a crash or a kill interrupted,
// from the copy beside the list just opened for writing (safe_open.h), and
// removes the copy. Only a copy of the user's own, in a directory only its
// owner writes, for the file it names; a copy that is not whole (the crash
// came before the file was touched) just goes.
HostFailure PutBackInterruptedCopy(const OpenedName& list, bool* putBack = nullptr);
