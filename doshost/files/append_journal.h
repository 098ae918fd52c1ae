// The journal of an append: a small file beside the appended file that holds
// what is needed to undo the append (the size before and the Ctrl-Z tail the
// append removed), on the disk before the file changes and removed after the
// file's flush. A run that finds one left by a dead run undoes that run's
// partial append first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The journal's name: the appended file's name and "-journal".
std::string AppendJournalPath(const std::string& hostPath);

struct AppendJournal {
  uint64_t device = 0;  // the appended file, so a journal never undoes another file
  uint64_t inode = 0;
  off_t sizeBefore = 0;  // the size before, with the tail
  uint8_t tail[128] = {};
  size_t tailLength = 0;  // the last tailLength bytes before sizeBefore were cut off
};

// Writes and flushes the journal, then its directory. Returns 0 or the errno.
int WriteAppendJournal(const std::string& journalPath, const AppendJournal& journal);

// With the appended file open at fd (and locked): when a journal for it is
// there, puts the file back as the journal says, flushes it and removes the
// journal. A damaged journal (its writer died while writing it, before the
// file was touched) or one of another file is only removed. Returns 0 or the
// errno of the call that failed.
int UndoAppendFromJournal(int fd, const std::string& journalPath);

// The file open at fd back to sizeBefore - tailLength with the tail written
// after it, and flushed. Async-signal-safe; true when all of it worked.
bool PutBackTail(int fd, off_t sizeBefore, const uint8_t* tail, size_t tailLength);

// fsync of the directory that holds path. Returns 0 or the errno; a file
// system that cannot flush a directory is no failure.
int FlushDirectoryOf(const std::string& path);
