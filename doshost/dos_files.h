// DOS record files and text files. Every operation tests its result at once
// and ends the program with the run-time failure report on an error, naming
// the caller's location.
#pragma once
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <sys/types.h>

using Here = std::source_location;

// ---- record files (ZV2.CFG, ZV.CFG): one whole record per call, no buffer.

struct RecordFile {
  std::string name;       // the DOS name as bound
  uint16_t recordSize = 0;
  int fd = -1;
  off_t position = 0;  // byte position of the next record
  off_t size = 0;      // the file's size
  // Safe replacement: records go to a temporary file beside the target, which
  // replaces the target at close only when everything succeeded.
  bool replacing = false;
  std::string targetPath;  // host path of the file being replaced
  std::string targetName;  // its last component
  std::string tempName;    // the temporary file's name once it has one
  std::string tempPath;    // host path of the temporary file
  int dirFd = -1;          // the target's directory
  int originalFd = -1;     // the old file, when there is one
  bool copyBack = false;   // the new list is copied into the old file at close
  // The file that ResetRecordFile opened.
  dev_t device = 0;
  ino_t inode = 0;
};

void AssignRecordFile(RecordFile& file, std::string_view name, uint16_t recordSize);
// Opens an existing file for reading and writing.
void ResetRecordFile(RecordFile& file, const Here& where = Here::current());
// Creates the file, or cuts an existing one to length 0 (read and write).
void RewriteRecordFile(RecordFile& file, const Here& where = Here::current());
// Whether RewriteRecordFileSafely writes into an unnamed file where the file
// system allows (tests turn it off to walk the named form).
extern bool unnamedTemporaryFiles;

// Like RewriteRecordFile, but the old file stays untouched until
// CloseRecordFile has written and flushed the new one beside it (unnamed
// where the file system allows) and renamed it over the old one. Keeps the
// old file's mode, owner, group and extended attributes; a file with more
// than one name gets the new list copied into it at the close, so every name
// shows it; a symbolic link is followed by the kernel alone (a link it
// protects is refused with 5) and keeps pointing to the new file. Fails with
// 5 for a read-only file or directory. A file open in keepUntouched (ZVCONV's
// ZV.CFG) is never written: a name that stands for it gets a new file.
void RewriteRecordFileSafely(RecordFile& file, const RecordFile* keepUntouched = nullptr,
                             const Here& where = Here::current());
// Reads one record; fewer bytes than a record is error 100.
void ReadRecord(RecordFile& file, void* record, const Here& where = Here::current());
// Writes one record; fewer bytes than a record is error 101.
void WriteRecord(RecordFile& file, const void* record, const Here& where = Here::current());
// Reads up to maxCount whole records into records; returns how many. Called
// with records left, it reads at least one; fewer bytes than one record is
// error 100.
size_t ReadRecords(RecordFile& file, void* records, size_t maxCount, const Here& where = Here::current());
// Writes count records in one call; fewer bytes is error 101, and only whole
// records stay in the file.
void WriteRecords(RecordFile& file, const void* records, size_t count, const Here& where = Here::current());
// True when the byte position has reached the file size.
bool RecordFileAtEnd(RecordFile& file, const Here& where = Here::current());
void CloseRecordFile(RecordFile& file, const Here& where = Here::current());
// Closes what a file that a run left open on the way holds, without a report;
// a replacement not finished is dropped.
void ReleaseRecordFile(RecordFile& file);

// ---- text files (the hand-off file, the archives): through a buffer of
// fileBufferSize bytes that the caller owns.

constexpr size_t fileBufferSize = 5120;

struct TextFile {
  std::string name;
  uint8_t* buffer = nullptr;
  int fd = -1;
  bool writing = false;
  bool ownsFd = true;      // false for standard input and output
  size_t position = 0;     // next byte in the buffer
  size_t filled = 0;       // bytes in the buffer (reading) / pending (writing)
  size_t textEnd = 0;      // reading: the buffered bytes before a Ctrl-Z
  bool atEnd = false;      // reading: a Ctrl-Z or the physical end was reached
  // Appending: what the file was before, so that a caller can put it back.
  bool created = false;    // the file did not exist before this run
  off_t originalSize = 0;  // size before opening
  off_t writeStart = 0;    // where the first written byte goes
  uint8_t removedTail[128] = {};  // the bytes the Ctrl-Z cut removed
  size_t removedTailLength = 0;
  std::string hostPath;
  // Appending under the lock: the journal beside the file, and whether the
  // file may differ from what it was (RestoreTextFile then puts it back).
  std::string journalPath;
  volatile int restorable = 0;
};

void AssignTextFile(TextFile& file, std::string_view name, uint8_t* buffer);
// Opens for reading only; an empty name is standard input.
void ResetTextFile(TextFile& file, const Here& where = Here::current());
// Creates (or empties) the file for writing; an empty name is standard output.
void RewriteTextFile(TextFile& file, const Here& where = Here::current());
// Opens an existing file for reading and writing and positions at its end,
// first cutting it at the first Ctrl-Z within its last 128 bytes. Reads
// nothing of the file but those bytes.
void AppendTextFile(TextFile& file, const Here& where = Here::current());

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

// True at a Ctrl-Z or the physical end of the file.
bool TextFileAtEnd(TextFile& file, const Here& where = Here::current());
// The next byte without taking it; -1 at the end of the text.
int PeekTextByte(TextFile& file, const Here& where = Here::current());
// Takes the next byte; -1 at the end of the text.
int ReadTextByte(TextFile& file, const Here& where = Here::current());
// Reads the current line up to its end but at most maxLength bytes into text,
// then skips the rest of the line, its CR and an LF right after the CR.
// Returns the length read; at the end of the text 0 and nothing is skipped.
size_t ReadTextLine(TextFile& file, uint8_t* text, size_t maxLength, const Here& where = Here::current());
// Skips the rest of the current line and its line end.
void SkipTextLine(TextFile& file, const Here& where = Here::current());

void WriteTextBytes(TextFile& file, const void* bytes, size_t count, const Here& where = Here::current());
void WriteTextLineEnd(TextFile& file, const Here& where = Here::current());
// Reads lineCount lines of from as ReadTextLine does and writes each, with a
// line end, to to: the same bytes and the same writes, with no copy between.
void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where = Here::current());
// Writes out the buffer and closes; for writing with fsync first. A file
// appended under the lock loses its journal after the flush and before the
// lock goes.
void CloseTextFile(TextFile& file, const Here& where = Here::current());

// Puts an appended or created file back as it was before it was opened
// (removes a file this run created, else truncates to the original size and
// restores the removed tail), through its own descriptor, so only this run's
// bytes go. Async-signal-safe, so it can be an exit hook. A file closed
// successfully is complete and is left as it is.
void RestoreTextFile(const TextFile& file);

// ---- what a file on the disk is, to tell whether another program changed it

struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
};
// The file open at fd.
FileIdentity IdentityOfOpenFile(int fd, const Here& where = Here::current());
// The file a DOS name stands for now; exists is false when there is none.
// A file that cannot be looked at ends the program with the failure report.
FileIdentity IdentityOfName(std::string_view name, const Here& where = Here::current());
bool SameFileState(const FileIdentity& a, const FileIdentity& b);

// ---- the file test of the kit: can the file be opened for reading and writing?
bool HostFileOpensReadWrite(std::string_view name);
