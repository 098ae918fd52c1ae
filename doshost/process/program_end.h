// The way a program ends: the exit hooks that give back the terminal and put
// files back, then the exit code.
#pragma once
#include <cstddef>
#include <string_view>

// Ends the program with an exit code after running the exit hooks.
[[noreturn]] void HostExit(int code);
// The final exit alone, the hooks having run.
[[noreturn]] void EndWithCode(int code);

// Hooks run at every end (normal, failure report, Ctrl-Break, terminating
// signal), newest first, each given the context it was added with (what it
// puts back). They must be async-signal-safe: they may run inside a signal
// handler. A hook is the pair of function and context: the same pair added
// twice is one hook. The table holds 16; one more is a fault of the program
// and ends it at once (abort), since a hook that never runs would leave a
// file half written.
using ExitHook = void (*)(void* context);
void AddExitHook(ExitHook hook, void* context);
void RemoveExitHook(ExitHook hook, void* context);
void RunExitHooks();
// A line (given without its line end) said on standard error at the end,
// after the hooks, as "program: line": a full-screen program's terminal is
// given back first, so the line is not lost with its screen. A line that no
// longer fits the 2 KiB kept is dropped. The program is the name given to
// SetEndNotesName when the line is said (failure_report.h sets it), else
// the one the program was started by.
void SayAtEnd(std::string_view line);
void SetEndNotesName(const char* program);

// Tests replace the final exit with their own (for example one that throws),
// so a program's end can be checked in-process. nullptr restores _exit.
using ExitHandler = void (*)(int code);
void SetExitHandler(ExitHandler handler);

// Writes all count bytes to fd, going on after interruptions and waiting
// while a non-blocking fd is full; gives up silently when fd takes no more
// (closed, a terminal hung up). Async-signal-safe.
void WriteAllSignalSafe(int fd, const void* bytes, size_t count);
