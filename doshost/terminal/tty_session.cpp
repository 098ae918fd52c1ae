#include "doshost/terminal/tty_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "doshost/console/console_backend.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/host_clock.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

namespace {

struct FixedString {
  char bytes[1024];
  size_t length;
};

// The terminal of this run. Everything a signal handler reads is a plain
// value or a fixed buffer.
struct TtySession {
  int fd = -1;
  bool rawMode = false;
  termios found{};
  termios raw{};
  volatile sig_atomic_t taken = 0;         // our settings are on the terminal
  volatile sig_atomic_t giveBackOwed = 0;  // the give-back string must go out
  volatile sig_atomic_t finished = 0;      // given back for good; no resume
  volatile sig_atomic_t redrawWanted = 0;
  volatile sig_atomic_t insideHandler = 0;  // the output buffer is not to be touched
  FixedString takeSequence{};
  FixedString giveBackSequence{};
  size_t outLength = 0;
};
// Every member has its value before the program starts: a run that never
// opens the terminal spends nothing on it.
TtySession ttySession;
// What is gathered for the terminal; never set up, so a run without one
// never touches its pages.
char ttyOut[32768];

void Copy(FixedString& to, const std::string& s) {
  to.length = s.size() < sizeof to.bytes ? s.size() : sizeof to.bytes;
  std::memcpy(to.bytes, s.data(), to.length);
}

// Async-signal-safe. A terminal that is gone takes nothing more.
void WriteAll(const char* data, size_t length) { WriteAllSignalSafe(ttySession.fd, data, length); }

void OnResize(int) {
  int saved = errno;
  ttySession.redrawWanted = 1;
  WakeSignalWaits();
  errno = saved;
}

// After a stop: the terminal may have been reset meanwhile (SIGSTOP gives
// no warning), so it is taken again and drawn whole.
void TakeAgain() {
  if (ttySession.finished) return;
  TakeTty();
  ttySession.redrawWanted = 1;
  WakeSignalWaits();
}

// Ctrl-Z: give the terminal back, stop, and take it again on the way out.
void OnSuspend(int) {
  int saved = errno;
  sig_atomic_t wasInside = ttySession.insideHandler;
  ttySession.insideHandler = 1;
  GiveBackTty();
  ttySession.insideHandler = wasInside;
  RaiseWithDefaultAction(SIGTSTP);
  // Back from the stop, or never stopped (an orphaned process group
  // discards the stop): either way the terminal is ours again.
  SetSignalHandler(SIGTSTP, OnSuspend, 0);
  if (!ttySession.taken) TakeAgain();
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  TakeAgain();
  errno = saved;
}

void GiveBackHook(void* session) {
  static_cast<TtySession*>(session)->finished = 1;
  GiveBackTty();
}

}  // namespace

void InstallJobControlHandlers() {
  SetSignalHandler(SIGWINCH, OnResize, 0);
  SetSignalHandler(SIGCONT, OnContinue, 0);
  if (!SignalIgnoredAtStart(SIGTSTP)) SetSignalHandler(SIGTSTP, OnSuspend, 0);
}

bool OpenTty() {
  if (ttySession.fd >= 0) return true;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetattr(fd, &ttySession.found) != 0) {
    close(fd);
    return false;
  }
  ttySession.fd = fd;
  ttySession.raw = ttySession.found;
  AddExitHook(GiveBackHook, &ttySession);
  return true;
}

int TtyFd() { return ttySession.fd; }

bool TakeRedrawRequest() {
  if (!ttySession.redrawWanted) return false;
  ttySession.redrawWanted = 0;
  return true;
}

void SetTtyRaw(bool raw) {
  ttySession.rawMode = raw;
  ttySession.raw = ttySession.found;
  if (!raw) return;
  // Raw keys, but job control stays: Ctrl-C and Ctrl-\ arrive as bytes
  // (Ctrl-C is Ctrl-Break), Ctrl-Z still suspends. XON/XOFF is off so a
  // stray Ctrl-S cannot freeze the screen; output processing is kept.
  ttySession.raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  ttySession.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  ttySession.raw.c_lflag |= ISIG;
  ttySession.raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  ttySession.raw.c_cflag |= CS8;
  ttySession.raw.c_cc[VINTR] = _POSIX_VDISABLE;
  ttySession.raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  ttySession.raw.c_cc[VMIN] = 0;
  ttySession.raw.c_cc[VTIME] = 0;
}

void SetTtySequences(const std::string& take, const std::string& giveBack) {
  Copy(ttySession.takeSequence, take);
  Copy(ttySession.giveBackSequence, giveBack);
}

void TakeTty() {
  if (ttySession.fd < 0) return;
  if (ttySession.rawMode) tcsetattr(ttySession.fd, TCSADRAIN, &ttySession.raw);
  WriteAll(ttySession.takeSequence.bytes, ttySession.takeSequence.length);
  if (ttySession.rawMode || ttySession.takeSequence.length > 0) ttySession.giveBackOwed = 1;
  ttySession.taken = 1;
}

bool TtyTaken() { return ttySession.taken != 0; }

void OweTtyGiveBack() { ttySession.giveBackOwed = 1; }

void GiveBackTty() {
  if (!ttySession.taken) return;
  ttySession.taken = 0;
  if (!ttySession.insideHandler && !endingInSignalHandler) TtyFlush();
  if (!ttySession.giveBackOwed) return;
  ttySession.giveBackOwed = 0;
  WriteAll(ttySession.giveBackSequence.bytes, ttySession.giveBackSequence.length);
  if (ttySession.rawMode) tcsetattr(ttySession.fd, TCSADRAIN, &ttySession.found);
}

void TtyPut(std::string_view bytes) {
  if (ttySession.outLength + bytes.size() > sizeof ttyOut) TtyFlush();
  if (bytes.size() > sizeof ttyOut) {
    WriteAll(bytes.data(), bytes.size());
    return;
  }
  std::memcpy(ttyOut + ttySession.outLength, bytes.data(), bytes.size());
  ttySession.outLength += bytes.size();
}

void TtyFlush() {
  size_t n = ttySession.outLength;
  ttySession.outLength = 0;
  if (n > 0 && ttySession.fd >= 0) WriteAll(ttyOut, n);
}
