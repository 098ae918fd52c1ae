// Appending to a text file that other runs append to at the same time: an
// exclusive lock, and a journal on the disk that undoes a block cut short.
#pragma once
#include "doshost/files/text_file.h"

// How long AppendTextFileLocked waits for another run's lock, in milliseconds.
extern int appendLockWaitMs;

// Opens the file for reading and writing as safe_open.h says (a planted
// link, FIFO or device is refused with error 5), creating it when it is not
// there (an existing one is never emptied), and takes an exclusive lock on
// it for as long as it is open, waiting at most appendLockWaitMs by the
// clock (then error 5). Under the lock: acts on a dead run's journal (one
// that is not this user's own is reported and ends the run with error 5),
// notes the size (originalSize; 0 for a file that still needs its head) and
// where a Ctrl-Z within the last 128 bytes is to be cut. What is written then
// is gathered in memory; the file changes only at the close.
void AppendTextFileLocked(TextFile& file, const Here& where = Here::current());

// Blocks up to this many bytes are gathered whole before the file changes,
// so that their journal can name them; a longer one is written as it comes,
// at the cost of one flush more (tests lower it to walk that way).
extern size_t appendGatherLimit;

// What the writer knows of the block to come: likely bytes of it (room is
// made for them at once, up to appendGatherLimit) and that it stays within
// atMost (0: no promise), which a streamed block's journal records.
void ExpectBlock(TextFile& file, size_t likely, uint64_t atMost);

// For CloseTextFile: the journal, the cut and the gathered block, flushed;
// then the journal goes and the lock with the close.
void FinishLockedAppend(TextFile& file, const Here& where);

// Puts an appended or created file back as it was before it was opened
// (removes a file this run created, else truncates to the original size and
// restores the removed tail), through its own descriptor, so only this run's
// bytes go. Async-signal-safe, so it can be an exit hook. A file closed
// successfully is complete and is left as it is.
void RestoreTextFile(const TextFile& file);
