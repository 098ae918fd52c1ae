// Appending to a text file that other runs append to at the same time: an
// exclusive lock, and a journal on the disk that undoes a block cut short.
#pragma once
#include "doshost/files/text_file.h"

// How long AppendTextFileLocked waits for another run's lock, in milliseconds.
extern int appendLockWaitMs;

// Opens the file for reading and writing, creating it when it is not there
// (an existing one is never emptied), and takes an exclusive lock on it for
// as long as it is open, waiting at most appendLockWaitMs (then error 5).
// Under the lock: undoes what a dead run's journal records, notes the size
// (originalSize; 0 for a file that still needs its head), cuts a Ctrl-Z
// within the last 128 bytes after recording the size and the tail in the
// journal on the disk, and positions at the end.
void AppendTextFileLocked(TextFile& file, const Here& where = Here::current());

// For CloseTextFile, after the file's flush: the journal goes, and with its
// directory flushed the append is final; the lock goes with the close.
void FinishLockedAppend(TextFile& file, const Here& where);

// Puts an appended or created file back as it was before it was opened
// (removes a file this run created, else truncates to the original size and
// restores the removed tail), through its own descriptor, so only this run's
// bytes go. Async-signal-safe, so it can be an exit hook. A file closed
// successfully is complete and is left as it is.
void RestoreTextFile(const TextFile& file);
