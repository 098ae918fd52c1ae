// The run-time failure report: "Runtime error NNN at SSSS:OOOO." on standard
// output, one line in words on standard error, and the end of the program
// with the error number.
#pragma once
#include <cstdint>
#include <source_location>
#include <string_view>

#include "doshost/errors/host_failure.h"
#include "doshost/process/failure_words.h"

// The location shown after "at": a number for the source file (FNV-1a of
// its base name, low 16 bits) and the line, so a user's report names the call.
struct ErrorLocation {
  uint16_t segment;
  uint16_t offset;
};
ErrorLocation LocationOf(const std::source_location& where);

// Formats "Runtime error NNN at SSSS:OOOO.\r\n" into out (at least 40 bytes);
// returns its length.
int FormatRunErrorReport(int code, ErrorLocation at, char* out);

// How this program puts a failure in words: its name and its own way of
// saying what the failure means to the user (nullptr: the plain words),
// which get context handed to them: the state they put in words, which
// outlives every failure of the run. Set once at the start of a program.
void SetFailureWords(const char* program, FailureWords words, const void* context = nullptr);

// The words line for failure as the program set it, without its line end.
void WordsOfFailure(const HostFailure& failure, FailureLine& line);

// A line of the program's own on standard error, "program: words", for
// what does not end the run (the name SetFailureWords gave, or the one it
// was started by). Notice says it now; NoticeAtEnd when the run ends, after
// the exit hooks, so that a full-screen program's screen does not take it
// along (program_end.h, SayAtEnd).
void Notice(std::string_view words);
void NoticeAtEnd(std::string_view words);

// The one way a run ends on a failure: the exit hooks, then the report on
// standard output (naming the place the failure carries), the words on
// standard error, and the error number as exit code.
[[noreturn]] void ReportFailure(const HostFailure& failure);
