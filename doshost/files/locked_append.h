// Appending to a text file that other runs append to at the same time: an
// exclusive lock, and a journal that undoes a block cut short. The append
// owns its file: the block goes from the writer through AppendBytes to the
// disk in FinishLockedAppend, by plain calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "doshost/files/append_journal.h"
#include "doshost/files/text_file.h"
#include "doshost/process/failure_report.h"

// The tuning of an append; the program's own values, which tests change.
struct AppendOptions {
  // How long to wait for another run's lock, in milliseconds.
  int lockWaitMs = 60000;
  // Blocks up to this many bytes are gathered whole before the file
  // changes, so that their journal can name them; a longer one is streamed
  // (tests lower it to walk that way).
  size_t gatherLimit = 64 * 1024;
  // The journal in the file's extended attribute where the file system
  // takes one; false: always the journal file beside it (tests walk that
  // way too).
  bool journalInAttribute = true;
};

// Where this run's journal lives.
enum class JournalPlace { Attribute, File };

struct LockedAppend {
  TextFile file;  // its name, host path and descriptor (no buffer is used)
  AppendOptions options;
  // What the file was before, so that it can be put back.
  bool created = false;    // this run made it, empty
  off_t originalSize = 0;  // size before opening
  off_t writeStart = 0;    // where the first written byte goes
  uint8_t removedTail[appendLookBack] = {};  // from the Ctrl-Z on: what the block replaces
  size_t removedTailLength = 0;
  // The record made before the first change, the block still unnamed.
  AppendJournal journal;
  JournalPlace place = JournalPlace::Attribute;
  std::string journalPath;      // the journal file's name, for JournalPlace::File
  // The directory that holds the file's name, as it was opened with the
  // file: the journal file and the file's own name are reached through it,
  // never by a path again (a directory on the way could be swapped).
  volatile int dirFd = -1;
  std::string fileName;     // the file's name in it
  std::string journalName;  // the journal file's name in it
  volatile int journalFd = -1;  // this run's own journal file, once it made it
  // Set from the journal's making until the block is final: the file may
  // differ from what it was (RestoreLockedAppend then puts it back).
  volatile int restorable = 0;
  // The block: gathered here whole while gathering; once it outgrew the
  // limit (streamed), what waits for the next page-aligned write.
  bool gathering = false;
  bool streamed = false;
  std::string block;
  off_t streamAt = 0;           // where block's first byte goes once streamed
  ContentSum streamedSum;       // of every byte of a streamed block so far
  // A streamed block's first record as stored, which the restore puts back
  // once the record naming the whole block has replaced it.
  uint8_t streamedRecord[maxJournalRecordSize] = {};
  size_t streamedRecordLength = 0;
  volatile int blockNamed = 0;  // the record naming the whole streamed block is set
  uint64_t blockAtMost = 0;     // what the writer promised the block stays within; 0: nothing
  bool finished = false;        // the block is final and the file closed
};

// Opens the file for reading and writing as safe_open.h says (a planted
// link, FIFO or device is refused with error 5), creating it when it is not
// there (an existing one is never emptied), and takes an exclusive lock on
// it for as long as it is open, waiting at most options.lockWaitMs by the
// clock (then error 5). Under the lock: acts on a dead run's journals (a
// journal file that is not this user's own is reported and ends the run
// with error 5), notes the size (originalSize; 0 for a file that still
// needs its head) and where a Ctrl-Z within the last 128 bytes stands: the
// block goes there, over it and what follows it, so a block is at least
// appendLookBack bytes long (a message block's head alone is longer). What
// is written then is gathered in memory; the file changes only when the
// block is finished or outgrows the gathering.
void OpenLockedAppend(LockedAppend& append, std::string_view name, const AppendOptions& options,
                      const Here& where = Here::current());

// What the writer knows of the block to come: likely bytes of it (room is
// made for them at once, up to the gathering limit) and that it stays
// within atMost (0: no promise), which a streamed block's journal records.
void ExpectBlock(LockedAppend& append, size_t likely, uint64_t atMost);

// The block's bytes, in order, added to what is gathered (written out only
// when the gathering is outgrown).
void AddToBlock(LockedAppend& append, const void* bytes, size_t count, const Here& where = Here::current());
void AddLineEndToBlock(LockedAppend& append, const Here& where = Here::current());

// The commit: the journal and the block, flushed; then the journal goes,
// and the lock with the close.
void FinishLockedAppend(LockedAppend& append, const Here& where = Here::current());

// Puts an appended or created file back as it was before it was opened
// (removes a file this run created, else truncates to the original size and
// restores the removed tail), through its own descriptor, so only this run's
// bytes go. Plain system calls only, so it can be an exit hook that runs in
// a signal handler. A finished append is complete and is left as it is.
void RestoreLockedAppend(const LockedAppend& append);
