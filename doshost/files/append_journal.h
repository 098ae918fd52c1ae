// The journal of an append: a small record that says how to undo the
// append and how to recognise the file it speaks of by what the file holds,
// not by device and inode numbers (which change when a disk is attached
// elsewhere or a directory is copied or restored). It lives in an extended
// attribute of the appended file itself, or, where the file system takes no
// user attributes, in a file beside it. Either is there only while a run
// appends (and after a crash until the next run).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "doshost/errors/host_failure.h"

// The attribute that holds the journal: a short name, so that name and
// record stay inside the inode on ext4.
inline constexpr char journalAttributeName[] = "user.zv.journal";

// The journal file's name, where attributes are refused: the appended file's
// name and "-journal".
std::string AppendJournalPath(const std::string& hostPath);

// How many bytes just before the cut point the journal checks, and the most
// a cut tail can be.
constexpr size_t journalPrefixLength = 128;
constexpr size_t journalTailLength = 128;
// How many of the block's first bytes the journal holds, so that a dead
// run's partial block is told from bytes somebody else put there: enough
// for that, and few enough that the record without a tail (59 bytes) still
// fits inside an ext4 inode beside its name.
constexpr size_t journalBlockStartLength = 8;

struct AppendJournal {
  off_t sizeBefore = 0;  // the size before, with the tail
  uint8_t tail[journalTailLength] = {};
  size_t tailLength = 0;  // the last tailLength bytes before sizeBefore were cut off
  size_t prefixLength = 0;  // the bytes before the cut point that prefixSum covers
  uint64_t prefixSum = 0;
  uint64_t blockLength = 0;  // the block written from the cut point
  uint64_t blockSum = 0;
  uint8_t blockStart[journalBlockStartLength] = {};  // the block's first bytes
  size_t blockStartLength = 0;  // 0: a record of an older version, which has none
  // A block too long to gather: written as it came, so its length and sum
  // were not known when the record was made. blockLength is then what it
  // stays within (0: unknown). A streamed record is never that of a run
  // that succeeded.
  bool streamed = false;
};

// A checksum of bytes, fed in pieces (any split gives the same sum). Not
// secret: it tells a file from another, it proves nothing.
// Four lanes of eight bytes side by side, so that the sum of a long block
// does not wait on one chain of multiplications.
struct ContentSum {
  uint64_t lanes[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0x27D4EB2F165667C5u};
  uint8_t pending[32] = {};
  unsigned pendingCount = 0;
  uint64_t length = 0;
};
void AddToSum(ContentSum& sum, const uint8_t* bytes, size_t count);
uint64_t FinishSum(ContentSum sum);
uint64_t SumOf(const uint8_t* bytes, size_t count);

// The record of an append to a file of sizeBefore bytes, made before the
// block is known: lastBytes are the file's last lastLength bytes (at least
// the tail and as much of the prefix as the file has), of which the last
// tailLength are cut off.
AppendJournal JournalBeforeBlock(off_t sizeBefore, const uint8_t* lastBytes, size_t lastLength, size_t tailLength);
// The block of a record, known whole: its length and sum.
void NameBlock(AppendJournal& journal, uint64_t length, uint64_t sum);
// The block's first bytes (of count, at most journalBlockStartLength kept).
void NoteBlockStart(AppendJournal& journal, const uint8_t* bytes, size_t count);

// The record as it is stored, in the attribute or the file.
constexpr size_t maxJournalRecordSize = 8 + 8 + 1 + 1 + 8 + 8 + 8 + 1 + journalBlockStartLength + journalTailLength + 8;
size_t EncodeJournal(const AppendJournal& journal, uint8_t* out);
bool DecodeJournal(const uint8_t* in, size_t length, AppendJournal& journal);

// Sets the attribute on the open file and flushes it with fsync (an
// attribute is metadata that fdatasync need not carry). The failure, naming
// hostPath, holds ENOTSUP (or EOPNOTSUPP) where the file system takes no
// user attributes.
HostFailure WriteJournalAttribute(int fd, const std::string& hostPath, const AppendJournal& journal, const Here& where);

// Makes the journal file in the directory open at dirFd, under name (the
// name must be free; mode 0600, no link followed; journalPath names it in
// the words of a failure), writes it and flushes it and its directory.
// Nothing failed: journalFd is open on it; a failure with EEXIST: something
// took the name.
HostFailure WriteAppendJournalAt(int dirFd, const std::string& name, const std::string& journalPath,
                                 const AppendJournal& journal, int& journalFd, const Here& where);

// What a journal found under the lock says of the file.
enum class JournalVerdict {
  BlockWhole,    // the block is all there: kept (never for a streamed one)
  BlockPartial,  // a part of it at most: cut off, the tail put back
  OtherFile,     // not the file the journal speaks of: left alone
  OthersBytes,   // past the cut point lie bytes that are not its block's: left alone
};
// What the archive hostPath, open at fd, is to the journal.
HostFailure JudgeByJournal(int fd, const std::string& hostPath, const AppendJournal& journal, JournalVerdict& verdict,
                           const Here& where);

// What the journals of a dead run came to.
struct DeadJournals {
  std::string refusal;  // why the journal file was not acted on (the run cannot go on)
  std::string noteSubject;  // a journal removed without changing the file (its name),
  std::string note;         // and why
  bool attributesRefused = false;  // the file system takes no user attributes
};

// With the appended file hostPath open at fd (and locked): acts on the journals left
// by a dead run, the journal file first, then the attribute, as
// JudgeByJournal says, and removes them; a removal is flushed, so that no
// dead record can come back once this run changes the file. A journal file
// is acted on only when it is a regular file of this user's own, not a
// link, with one name and of a journal's size; anything else under the
// name is left alone and described in refusal. An attribute is the file's
// own: anyone who may write to the file may set it, and could as well cut
// the file. The journal file is journalPath, whose directory is open at
// dirFd (the one that holds the file's name): it is reached through dirFd,
// never by its path again. Gives the call that failed, if one did.
HostFailure UndoAppendFromJournals(int fd, const std::string& hostPath, int dirFd, const std::string& journalPath,
                                   DeadJournals& found, const Here& where);

// The file open at fd back to sizeBefore - tailLength with the tail written
// after it, and flushed. Only plain system calls, so it may run in a signal
// handler; true when all of it worked.
bool PutBackTail(int fd, off_t sizeBefore, const uint8_t* tail, size_t tailLength);

// fsync of the directory open at dirFd (shown names it); a file system that
// cannot flush a directory is no failure.
HostFailure FlushDirectory(int dirFd, const std::string& shown, const Here& where);
