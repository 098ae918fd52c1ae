// The journal of an append: a small file beside the appended file, there
// only while a run appends (and after a crash until the next run), that
// says how to undo the append and how to recognise the file it speaks of by
// what the file holds, not by device and inode numbers (which change when a
// disk is attached elsewhere or a directory is copied or restored).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The journal's name: the appended file's name and "-journal".
std::string AppendJournalPath(const std::string& hostPath);

// How many bytes just before the cut point the journal checks.
constexpr size_t journalPrefixLength = 128;

struct AppendJournal {
  off_t sizeBefore = 0;  // the size before, with the tail
  uint8_t tail[128] = {};
  size_t tailLength = 0;  // the last tailLength bytes before sizeBefore were cut off
  size_t prefixLength = 0;  // the bytes before the cut point that prefixSum covers
  uint64_t prefixSum = 0;
  uint64_t blockLength = 0;  // the block written from the cut point
  uint64_t blockSum = 0;
  // A block too long to gather: written as it came, so its length and sum
  // were not known. blockLength is then what it stays within (0: unknown),
  // and the journal's removal is flushed before the run reports success.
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

// Makes the journal (the name must be free; mode 0600, no link followed),
// writes it and flushes it and its directory. Returns 0 with journalFd open
// on it, or the errno (EEXIST: something took the name).
int WriteAppendJournal(const std::string& journalPath, const AppendJournal& journal, int& journalFd);

// What a journal found under the lock says of the file.
enum class JournalVerdict {
  BlockWhole,    // the block is all there: kept (never for a streamed one)
  BlockPartial,  // a part of it at most: cut off, the tail put back
  OtherFile,     // not the file the journal speaks of: left alone
};
JournalVerdict JudgeByJournal(int fd, const AppendJournal& journal, int& error);

// With the appended file open at fd (and locked): acts on a journal left by
// a dead run as JudgeByJournal says and removes it. A journal is acted on
// only when it is a regular file of this user's own, not a link, with one
// name and of a journal's size; anything else under the name is left alone
// and described in refusal (the name is needed, so the run cannot go on).
// note describes a journal that was removed without changing the file.
// Returns 0 or the errno of the call that failed.
int UndoAppendFromJournal(int fd, const std::string& journalPath, std::string& refusal, std::string& note);

// The file open at fd back to sizeBefore - tailLength with the tail written
// after it, and flushed. Async-signal-safe; true when all of it worked.
bool PutBackTail(int fd, off_t sizeBefore, const uint8_t* tail, size_t tailLength);

// fsync of the directory that holds path. Returns 0 or the errno; a file
// system that cannot flush a directory is no failure.
int FlushDirectoryOf(const std::string& path);
