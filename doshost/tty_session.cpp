#include "doshost/tty_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "doshost/console_backend.h"
#include "doshost/ending_signals.h"
#include "doshost/host_clock.h"
#include "doshost/run_error.h"

namespace {

// Everything a signal handler reads is a plain value or a fixed buffer.
int ttyFd = -1;
bool rawMode = false;
termios foundTermios{};
termios rawTermios{};
volatile sig_atomic_t taken = 0;         // our settings are on the terminal
volatile sig_atomic_t giveBackOwed = 0;  // the give-back string must go out
volatile sig_atomic_t finished = 0;      // given back for good; no resume
volatile sig_atomic_t redrawWanted = 0;
volatile sig_atomic_t insideHandler = 0;  // the output buffer is not to be touched
int wakePipe[2] = {-1, -1};

struct FixedString {
  char bytes[1024];
  size_t length;
};
FixedString takeSequence{};
FixedString giveBackSequence{};

char outBuffer[32768];
size_t outLength = 0;

void Copy(FixedString& to, const std::string& s) {
  to.length = s.size() < sizeof to.bytes ? s.size() : sizeof to.bytes;
  std::memcpy(to.bytes, s.data(), to.length);
}

// Async-signal-safe. A terminal that is gone takes nothing more.
void WriteAll(const char* data, size_t length) { WriteAllSignalSafe(ttyFd, data, length); }

void Wake() {
  if (wakePipe[1] < 0) return;
  char b = 1;
  ssize_t ignored = write(wakePipe[1], &b, 1);
  (void)ignored;
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART keeps other code's blocking reads and writes whole; poll()
  // and nanosleep() return EINTR all the same.
  sa.sa_flags = SA_RESTART | flags;
  sigaction(sig, &sa, nullptr);
}

void SetDefault(int sig) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool IgnoredAtStart(int sig) {
  struct sigaction old{};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

void OnEndingSignal(int sig) {
  insideHandler = 1;
  RunExitHooks();
  SetDefault(sig);
  Unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

void OnInterrupt(int) {
  int saved = errno;
  breakRequested = 1;
  Wake();
  errno = saved;
}

void OnResize(int) {
  int saved = errno;
  redrawWanted = 1;
  Wake();
  errno = saved;
}

// After a stop: the terminal may have been reset meanwhile (SIGSTOP gives
// no warning), so it is taken again and drawn whole.
void TakeAgain() {
  if (finished) return;
  TakeTty();
  redrawWanted = 1;
  Wake();
}

// Ctrl-Z: give the terminal back, stop, and take it again on the way out.
void OnSuspend(int) {
  int saved = errno;
  sig_atomic_t wasInside = insideHandler;
  insideHandler = 1;
  GiveBackTty();
  insideHandler = wasInside;
  SetDefault(SIGTSTP);
  Unblock(SIGTSTP);
  raise(SIGTSTP);
  // Back from the stop, or never stopped (an orphaned process group
  // discards the stop): either way the terminal is ours again.
  SetHandler(SIGTSTP, OnSuspend, 0);
  if (!taken) TakeAgain();
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  TakeAgain();
  errno = saved;
}

void GiveBackHook() {
  finished = 1;
  GiveBackTty();
}

}  // namespace

void InstallEndingSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  if (!IgnoredAtStart(SIGINT)) SetHandler(SIGINT, OnInterrupt, 0);
  for (int sig : asyncEndingSignals) {
    if (sig != SIGTERM && IgnoredAtStart(sig)) continue;
    SetHandler(sig, OnEndingSignal, 0);
  }
  // The real-time signals end a process by default too.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (!IgnoredAtStart(sig)) SetHandler(sig, OnEndingSignal, 0);
  }
  for (int sig : crashSignals) SetHandler(sig, OnEndingSignal, SA_RESETHAND);
}

void InstallJobControlHandlers() {
  SetHandler(SIGWINCH, OnResize, 0);
  SetHandler(SIGCONT, OnContinue, 0);
  if (!IgnoredAtStart(SIGTSTP)) SetHandler(SIGTSTP, OnSuspend, 0);
}

bool OpenTty() {
  if (ttyFd >= 0) return true;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetattr(fd, &foundTermios) != 0) {
    close(fd);
    return false;
  }
  ttyFd = fd;
  rawTermios = foundTermios;
  AddExitHook(GiveBackHook);
  return true;
}

int TtyFd() { return ttyFd; }
int TtyWakeFd() { return wakePipe[0]; }

void DrainTtyWake() {
  char drain[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

void SleepUntilSignal(int timeoutMs) {
  pollfd wake{wakePipe[0], POLLIN, 0};
  if (wake.fd < 0) {
    SleepMs(timeoutMs < 0 ? 1000u : static_cast<unsigned>(timeoutMs));
    return;
  }
  if (poll(&wake, 1, timeoutMs) > 0) DrainTtyWake();
}

void SleepUnlessBreak(unsigned milliseconds) {
  const int64_t end = MonotonicMs() + milliseconds;
  for (int64_t left = milliseconds; left > 0 && !breakRequested; left = end - MonotonicMs()) {
    SleepUntilSignal(static_cast<int>(left));
  }
}

bool TakeRedrawRequest() {
  if (!redrawWanted) return false;
  redrawWanted = 0;
  return true;
}

void SetTtyRaw(bool raw) {
  rawMode = raw;
  rawTermios = foundTermios;
  if (!raw) return;
  // Raw keys, but job control stays: Ctrl-C and Ctrl-\ arrive as bytes
  // (Ctrl-C is Ctrl-Break), Ctrl-Z still suspends. XON/XOFF is off so a
  // stray Ctrl-S cannot freeze the screen; output processing is kept.
  rawTermios.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  rawTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  rawTermios.c_lflag |= ISIG;
  rawTermios.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  rawTermios.c_cflag |= CS8;
  rawTermios.c_cc[VINTR] = _POSIX_VDISABLE;
  rawTermios.c_cc[VQUIT] = _POSIX_VDISABLE;
  rawTermios.c_cc[VMIN] = 0;
  rawTermios.c_cc[VTIME] = 0;
}

void SetTtySequences(const std::string& take, const std::string& giveBack) {
  Copy(takeSequence, take);
  Copy(giveBackSequence, giveBack);
}

void TakeTty() {
  if (ttyFd < 0) return;
  if (rawMode) tcsetattr(ttyFd, TCSADRAIN, &rawTermios);
  WriteAll(takeSequence.bytes, takeSequence.length);
  if (rawMode || takeSequence.length > 0) giveBackOwed = 1;
  taken = 1;
}

bool TtyTaken() { return taken != 0; }

void OweTtyGiveBack() { giveBackOwed = 1; }

void GiveBackTty() {
  if (!taken) return;
  taken = 0;
  if (!insideHandler) TtyFlush();
  if (!giveBackOwed) return;
  giveBackOwed = 0;
  WriteAll(giveBackSequence.bytes, giveBackSequence.length);
  if (rawMode) tcsetattr(ttyFd, TCSADRAIN, &foundTermios);
}

void TtyPut(const char* bytes, size_t count) {
  if (outLength + count > sizeof outBuffer) TtyFlush();
  if (count > sizeof outBuffer) {
    WriteAll(bytes, count);
    return;
  }
  std::memcpy(outBuffer + outLength, bytes, count);
  outLength += count;
}

void TtyPut(const std::string& bytes) { TtyPut(bytes.data(), bytes.size()); }

void TtyFlush() {
  size_t n = outLength;
  outLength = 0;
  if (n > 0 && ttyFd >= 0) WriteAll(outBuffer, n);
}
