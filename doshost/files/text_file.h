// DOS text files (the hand-off file, the archives), read and written through
// a buffer of fileBufferSize bytes that the caller owns. Every operation
// tests its result at once and ends the program with the failure report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "doshost/process/failure_report.h"

constexpr size_t fileBufferSize = 5120;
// How far back from its end an appended file is searched for a Ctrl-Z.
constexpr size_t appendLookBack = 128;

struct TextFile {
  std::string name;
  uint8_t* buffer = nullptr;
  size_t bufferSize = fileBufferSize;  // the bytes read or written a call
  int fd = -1;
  bool writing = false;
  bool ownsFd = true;      // false for standard input and output
  size_t position = 0;     // next byte in the buffer
  size_t filled = 0;       // bytes in the buffer (reading) / pending (writing)
  size_t textEnd = 0;      // reading: the buffered bytes before a Ctrl-Z
  bool atEnd = false;      // reading: a Ctrl-Z or the physical end was reached
  // Reading: the most bytes the file may yield (0: no bound), so that a
  // stream without end (a FIFO) ends the run with error 100; set before
  // ResetTextFile, which then takes a FIFO too.
  uint64_t readLimit = 0;
  uint64_t bytesRead = 0;
  // Reading: the text was taken whole into held beforehand (a pipe's or a
  // FIFO's, so that no writer can stall the run later); fd is then closed.
  bool fromHeld = false;
  std::string held;
  size_t heldAt = 0;
  // Writing: the file did not exist before this run (RestoreTextFile then
  // removes it), and the name it has on the host.
  bool created = false;
  std::string hostPath;
};

void AssignTextFile(TextFile& file, std::string_view name, uint8_t* buffer, size_t bufferSize = fileBufferSize);
// Opens for reading only, as safe_open.h says (a planted link, a device, a
// directory and, without a readLimit, a FIFO are refused with 5); an empty
// name is standard input.
void ResetTextFile(TextFile& file, const Here& where = Here::current());
// What the open of a named text file looked at, for a caller that judges
// it: the file's state and its directory's (both zero for standard input).
struct TextFileLook {
  struct stat file {};
  struct stat directory {};
};
// ResetTextFile, and the look it took.
void ResetTextFile(TextFile& file, TextFileLook& look, const Here& where = Here::current());
// Creates (or empties) the file for writing; an empty name is standard output.
void RewriteTextFile(TextFile& file, const Here& where = Here::current());
// The file's state made fresh for an opening.
void StartTextFile(TextFile& file, bool writing, const Here& where);

// Error 100: the file goes on beyond its readLimit.
HostFailure BeyondReadLimit(const TextFile& file, const Here& where);

// The size of an open file on the disk; 0 for a pipe, a terminal or a
// device, which have none.
size_t TextFileSize(const TextFile& file);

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
// Writes out the buffer and closes; for writing with fsync first.
void CloseTextFile(TextFile& file, const Here& where = Here::current());
// Removes a file that RewriteTextFile created and that is not closed yet,
// through its own descriptor's identity, so a file that took the name
// meanwhile stays. Plain system calls only: it may run in a signal handler.
void RestoreTextFile(const TextFile& file);

// The buffer as the line copy (text_copy.h) walks it.
// Makes sure a byte is in the buffer; false at the end of the text.
bool HaveTextByte(TextFile& file, const Here& where);
// The ordinary bytes of the current line in the buffer, from the position
// up to a CR or the end of this fill's text.
size_t TextLineRun(const TextFile& file);
// After a line's run: its CR, and an LF right after the CR.
void SkipTextLineEnd(TextFile& file, const Here& where);
// Writes out what waits in the buffer of a file open for writing.
void FlushTextFileBuffer(TextFile& file, const Here& where);
