// The signals whose default action ends the process, and a scoped block of
// the asynchronous ones, so a program can finish a step that must not be cut
// in the middle (a created file and the hook that removes it) before any of
// them is acted on.
#pragma once
#include <csignal>

// Asynchronous signals that end the process by default: a handler gives the
// terminal and the files back, then lets the signal take its course. SIGINT
// is not here: it is Ctrl-Break, which each program answers itself.
inline constexpr int asyncEndingSignals[] = {
    SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
};

// Signals raised by a fault of the program itself; they cannot wait.
inline constexpr int crashSignals[] = {
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS,
};

// The asynchronous ending signals (with SIGINT and the real-time signals).
sigset_t AsyncEndingSignalSet();

// Holds the asynchronous ending signals (and SIGINT) for its lifetime; one
// that arrives meanwhile is acted on when the block ends.
class ScopedSignalBlock {
 public:
  ScopedSignalBlock();
  ~ScopedSignalBlock();
  ScopedSignalBlock(const ScopedSignalBlock&) = delete;
  ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

 private:
  sigset_t saved;
};
