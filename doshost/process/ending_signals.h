// The signals that end a program, handled the same in every program from
// its start: the exit hooks give back the terminal and put files back, then
// the signal takes its course. SIGINT is Ctrl-Break, which each program
// answers itself at its next console operation. Also the one wait that
// every signal the program handles cuts short.
#pragma once
#include <csignal>

// Asynchronous signals that end the process by default. SIGINT is not here.
inline constexpr int asyncEndingSignals[] = {
    SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
};

// Signals raised by a fault of the program itself; they cannot wait.
inline constexpr int crashSignals[] = {
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS,
};

// Set by SIGINT (or by the keyboard, Ctrl-C on a raw terminal); the console
// operations act on it.
extern volatile sig_atomic_t breakRequested;
// Set while the exit hooks run inside a signal handler: nothing that is not
// async-signal-safe may be done then (a buffered write, a storage request).
extern volatile sig_atomic_t endingInSignalHandler;

// Installs the handlers of every signal that ends the program and of SIGINT.
// A signal ignored at the start (nohup) stays ignored. Once per run.
void InstallEndingSignalHandlers();

// For a run that waits on nothing but the disk: the asynchronous ending
// signals (but SIGINT) are held from here on, with one call in place of a
// handler each, and acted on at the commit point (HoldEndingSignals) or
// when let in. SIGINT and the crash signals get their handlers as above,
// SIGTERM its default action even where it was ignored at the start.
// While held, a signal let in (the wait for a lock) meets its default
// action, without the exit hooks: only while there is nothing to put
// back. InstallEndingSignalHandlers ends the hold, the signals that came
// meanwhile then taken by their handlers.
void DeferEndingSignals();
// After DeferEndingSignals: InstallEndingSignalHandlers (for a run that may
// wait after all); otherwise nothing.
void StopDeferringEndingSignals();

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

// The commit point of a run: from the call that makes its change final to
// the exit, the asynchronous ending signals are held, so that a run whose
// change is stored ends 0 and says so (a signal that comes meanwhile is
// dropped with the process at its end). Release gives them back (for runs
// made in-process, which go on after the end). After DeferEndingSignals,
// a signal that came before the hold ends the run here, as its handler
// would have: the exit hooks put the change back.
void HoldEndingSignals();
void ReleaseEndingSignals();

// The handling of further signals (job control), in the same form: the
// handler runs with SA_RESTART and flags.
void SetSignalHandler(int sig, void (*handler)(int), int flags);
bool SignalIgnoredAtStart(int sig);
// Takes the signal's default action now (a stop, or the end).
void RaiseWithDefaultAction(int sig);

// A file that becomes readable after any signal the program handles, so a
// wait in poll() ends at once; -1 when it could not be made.
int SignalWakeFd();
void DrainSignalWake();
// Ends the waits now (from a handler); async-signal-safe.
void WakeSignalWaits();
// Sleeps up to timeoutMs (-1: for ever), less when a handled signal comes.
void SleepUntilSignal(int timeoutMs);
// Sleeps for milliseconds, less when Ctrl-Break is requested.
void SleepUnlessBreak(unsigned milliseconds);
