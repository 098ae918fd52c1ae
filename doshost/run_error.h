// The DOS error numbers, the run-time failure report and the way a program ends.
#pragma once
#include <cstdint>
#include <source_location>

enum DosError : int {
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrTooManyOpenFiles = 4,
  ErrAccessDenied = 5,
  ErrDiskRead = 100,
  ErrDiskWrite = 101,
  ErrInvalidNumber = 106,
  ErrWriteProtected = 150,
  ErrDriveNotReady = 152,
  ErrGeneralFailure = 162,
  ErrHeapOverflow = 203,
};

// Maps a host errno to the DOS error number a program reports for it.
// ENOENT maps to 2; the path resolver reports 3 itself when a directory
// on the way is missing.
int DosErrorFromErrno(int hostErrno);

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

// Ends the program with the failure report on standard output and the error
// number as exit code.
[[noreturn]] void RunError(int code, std::source_location where = std::source_location::current());

// Ends the program with an exit code after running the exit hooks.
[[noreturn]] void HostExit(int code);

// Hooks run at every end (normal, failure report, Ctrl-Break, terminating
// signal), newest first. They must be async-signal-safe: they may run inside
// a signal handler.
using ExitHook = void (*)();
void AddExitHook(ExitHook hook);
void RemoveExitHook(ExitHook hook);
void RunExitHooks();

// Tests replace the final exit with their own (for example one that throws),
// so a program's end can be checked in-process. nullptr restores _exit.
using ExitHandler = void (*)(int code);
void SetExitHandler(ExitHandler handler);
