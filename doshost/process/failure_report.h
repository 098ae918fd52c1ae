// The run-time failure report: "Runtime error NNN at SSSS:OOOO." on standard
// output, and the end of the program with the error number.
#pragma once
#include <cstdint>
#include <source_location>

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

// The caller's place in the program, which the report names.
using Here = std::source_location;

// Ends the program with the failure report on standard output and the error
// number as exit code, after the exit hooks.
[[noreturn]] void RunError(int code, std::source_location where = std::source_location::current());
