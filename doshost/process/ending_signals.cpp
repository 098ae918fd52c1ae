#include "doshost/process/ending_signals.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "doshost/process/host_clock.h"
#include "doshost/process/program_end.h"

volatile sig_atomic_t breakRequested = 0;
volatile sig_atomic_t endingInSignalHandler = 0;

namespace {

// The pipe a handler writes a byte to, so that a wait in poll() ends, and
// whether the handlers are in place.
struct SignalWake {
  int pipe[2] = {-1, -1};
  bool installed = false;
  bool deferred = false;   // DeferEndingSignals: held, not handled
  sigset_t heldAtStart{};  // then: those the program was started with held
  sigset_t deferredSet{};  // and those it holds for deferring
};
SignalWake signalWake;

void OnEndingSignal(int sig) {
  endingInSignalHandler = 1;
  RunExitHooks();
  RaiseWithDefaultAction(sig);
  _exit(128 + sig);
}

void OnInterrupt(int) {
  int saved = errno;
  breakRequested = 1;
  WakeSignalWaits();
  errno = saved;
}

}  // namespace

void SetSignalHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART keeps other code's blocking reads and writes whole; poll()
  // and nanosleep() return EINTR all the same.
  sa.sa_flags = SA_RESTART | flags;
  sigaction(sig, &sa, nullptr);
}

bool SignalIgnoredAtStart(int sig) {
  struct sigaction old{};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

void RaiseWithDefaultAction(int sig) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// Puts the handler in place with one call, which also tells what was there:
// a signal ignored at the start (nohup) gets its SIG_IGN back. The signals
// are held meanwhile, so none meets the handler in between; setting SIG_IGN
// discards one that came.
static void HandleUnlessIgnored(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | flags;
  struct sigaction old{};
  sigaction(sig, &sa, &old);
  if (old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
}

// The asynchronous ending signals but SIGINT, which has its handler in
// either way.
static sigset_t DeferredSignalSet() {
  sigset_t set = AsyncEndingSignalSet();
  sigdelset(&set, SIGINT);
  return set;
}

static void OpenSignalWake() {
  if (pipe2(signalWake.pipe, O_CLOEXEC | O_NONBLOCK) != 0) signalWake.pipe[0] = signalWake.pipe[1] = -1;
}

void DeferEndingSignals() {
  if (signalWake.installed || signalWake.deferred) return;
  signalWake.deferred = true;
  OpenSignalWake();
  signalWake.deferredSet = DeferredSignalSet();
  sigprocmask(SIG_BLOCK, &signalWake.deferredSet, &signalWake.heldAtStart);
  // SIGTERM ends a run whatever its start set, as with its handler.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTERM, &byDefault, nullptr);
  HandleUnlessIgnored(SIGINT, OnInterrupt, 0);
  for (int sig : crashSignals) SetSignalHandler(sig, OnEndingSignal, SA_RESETHAND);
}

void StopDeferringEndingSignals() {
  if (signalWake.deferred) InstallEndingSignalHandlers();
}

// Whether the program holds sig only because it defers it: one held by
// whoever started it stays held, as with the handlers.
static bool HeldForDeferring(int sig) {
  return sigismember(&signalWake.deferredSet, sig) == 1 && sigismember(&signalWake.heldAtStart, sig) == 0;
}

// A held signal that came, unless it is ignored (a blocked signal is kept
// pending even then): ends the run as its handler would.
static void EndByDeferredSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!HeldForDeferring(sig) || sigismember(&pending, sig) != 1) continue;
    if (sig != SIGTERM && SignalIgnoredAtStart(sig)) continue;
    OnEndingSignal(sig);
  }
}

void InstallEndingSignalHandlers() {
  if (signalWake.installed) return;
  signalWake.installed = true;
  if (!signalWake.deferred) OpenSignalWake();
  sigset_t ending = AsyncEndingSignalSet();
  sigset_t held;
  sigprocmask(SIG_BLOCK, &ending, &held);
  if (signalWake.deferred) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (HeldForDeferring(sig)) sigdelset(&held, sig);
    }
    signalWake.deferred = false;
  }
  HandleUnlessIgnored(SIGINT, OnInterrupt, 0);
  for (int sig : asyncEndingSignals) {
    if (sig == SIGTERM) {
      SetSignalHandler(sig, OnEndingSignal, 0);
    } else {
      HandleUnlessIgnored(sig, OnEndingSignal, 0);
    }
  }
  // The real-time signals end a process by default too.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) HandleUnlessIgnored(sig, OnEndingSignal, 0);
  for (int sig : crashSignals) SetSignalHandler(sig, OnEndingSignal, SA_RESETHAND);
  sigprocmask(SIG_SETMASK, &held, nullptr);
}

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

ScopedSignalBlock::~ScopedSignalBlock() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

namespace {
// The mask before HoldEndingSignals, while they are held.
struct CommitHold {
  bool held = false;
  sigset_t before{};
};
CommitHold commitHold;
}  // namespace

void HoldEndingSignals() {
  if (commitHold.held) return;
  sigset_t set = AsyncEndingSignalSet();
  sigprocmask(SIG_BLOCK, &set, &commitHold.before);
  commitHold.held = true;
  if (signalWake.deferred) EndByDeferredSignal();
}

void ReleaseEndingSignals() {
  if (!commitHold.held) return;
  commitHold.held = false;
  sigprocmask(SIG_SETMASK, &commitHold.before, nullptr);
}

int SignalWakeFd() { return signalWake.pipe[0]; }

void DrainSignalWake() {
  char drain[64];
  while (signalWake.pipe[0] >= 0 && read(signalWake.pipe[0], drain, sizeof drain) > 0) {
  }
}

void WakeSignalWaits() {
  if (signalWake.pipe[1] < 0) return;
  char b = 1;
  ssize_t ignored = write(signalWake.pipe[1], &b, 1);
  (void)ignored;
}

void SleepUntilSignal(int timeoutMs) {
  pollfd wake{signalWake.pipe[0], POLLIN, 0};
  if (wake.fd < 0) {
    SleepMs(timeoutMs < 0 ? 1000u : static_cast<unsigned>(timeoutMs));
    return;
  }
  if (poll(&wake, 1, timeoutMs) > 0) DrainSignalWake();
}

void SleepUnlessBreak(unsigned milliseconds) {
  const int64_t end = MonotonicMs() + milliseconds;
  for (int64_t left = milliseconds; left > 0 && !breakRequested; left = end - MonotonicMs()) {
    SleepUntilSignal(static_cast<int>(left));
  }
}
