/*
 * Builds the set of asynchronous ending signals and holds them back for a scope.
 */
#include "doshost/ending_signals.h"

sigset_t AsyncEndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : asyncEndingSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGINT);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

ScopedSignalBlock::ScopedSignalBlock() {
  sigset_t set = AsyncEndingSignalSet();
  sigprocmask(SIG_BLOCK, &set, &saved);
}

// Restores the saved mask instead of unblocking the set, so nested blocks stay in force.
ScopedSignalBlock::~ScopedSignalBlock() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
