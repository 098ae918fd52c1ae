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
  char outBuffer[32768];
  size_t outLength = 0;
};
TtySession T;

void Copy(FixedString& to, const std::string& s) {
  to.length = s.size() < sizeof to.bytes ? s.size() : sizeof to.bytes;
  std::memcpy(to.bytes, s.data(), to.length);
}

// Async-signal-safe. A terminal that is gone takes nothing more.
void WriteAll(const char* data, size_t length) { WriteAllSignalSafe(T.fd, data, length); }

void OnResize(int) {
  int saved = errno;
  T.redrawWanted = 1;
  WakeSignalWaits();
  errno = saved;
}

// After a stop: the terminal may have been reset meanwhile (SIGSTOP gives
// no warning), so it is taken again and drawn whole.
void TakeAgain() {
  if (T.finished) return;
  TakeTty();
  T.redrawWanted = 1;
  WakeSignalWaits();
}

// Ctrl-Z: give the terminal back, stop, and take it again on the way out.
void OnSuspend(int) {
  int saved = errno;
  sig_atomic_t wasInside = T.insideHandler;
  T.insideHandler = 1;
  GiveBackTty();
  T.insideHandler = wasInside;
  RaiseWithDefaultAction(SIGTSTP);
  // Back from the stop, or never stopped (an orphaned process group
  // discards the stop): either way the terminal is ours again.
  SetSignalHandler(SIGTSTP, OnSuspend, 0);
  if (!T.taken) TakeAgain();
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  TakeAgain();
  errno = saved;
}

void GiveBackHook() {
  T.finished = 1;
  GiveBackTty();
}

}  // namespace

void InstallJobControlHandlers() {
  SetSignalHandler(SIGWINCH, OnResize, 0);
  SetSignalHandler(SIGCONT, OnContinue, 0);
  if (!SignalIgnoredAtStart(SIGTSTP)) SetSignalHandler(SIGTSTP, OnSuspend, 0);
}

bool OpenTty() {
  if (T.fd >= 0) return true;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetattr(fd, &T.found) != 0) {
    close(fd);
    return false;
  }
  T.fd = fd;
  T.raw = T.found;
  AddExitHook(GiveBackHook);
  return true;
}

int TtyFd() { return T.fd; }

bool TakeRedrawRequest() {
  if (!T.redrawWanted) return false;
  T.redrawWanted = 0;
  return true;
}

void SetTtyRaw(bool raw) {
  T.rawMode = raw;
  T.raw = T.found;
  if (!raw) return;
  // Raw keys, but job control stays: Ctrl-C and Ctrl-\ arrive as bytes
  // (Ctrl-C is Ctrl-Break), Ctrl-Z still suspends. XON/XOFF is off so a
  // stray Ctrl-S cannot freeze the screen; output processing is kept.
  T.raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  T.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  T.raw.c_lflag |= ISIG;
  T.raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  T.raw.c_cflag |= CS8;
  T.raw.c_cc[VINTR] = _POSIX_VDISABLE;
  T.raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  T.raw.c_cc[VMIN] = 0;
  T.raw.c_cc[VTIME] = 0;
}

void SetTtySequences(const std::string& take, const std::string& giveBack) {
  Copy(T.takeSequence, take);
  Copy(T.giveBackSequence, giveBack);
}

void TakeTty() {
  if (T.fd < 0) return;
  if (T.rawMode) tcsetattr(T.fd, TCSADRAIN, &T.raw);
  WriteAll(T.takeSequence.bytes, T.takeSequence.length);
  if (T.rawMode || T.takeSequence.length > 0) T.giveBackOwed = 1;
  T.taken = 1;
}

bool TtyTaken() { return T.taken != 0; }

void OweTtyGiveBack() { T.giveBackOwed = 1; }

void GiveBackTty() {
  if (!T.taken) return;
  T.taken = 0;
  if (!T.insideHandler && !endingInSignalHandler) TtyFlush();
  if (!T.giveBackOwed) return;
  T.giveBackOwed = 0;
  WriteAll(T.giveBackSequence.bytes, T.giveBackSequence.length);
  if (T.rawMode) tcsetattr(T.fd, TCSADRAIN, &T.found);
}

void TtyPut(std::string_view bytes) {
  if (T.outLength + bytes.size() > sizeof T.outBuffer) TtyFlush();
  if (bytes.size() > sizeof T.outBuffer) {
    WriteAll(bytes.data(), bytes.size());
    return;
  }
  std::memcpy(T.outBuffer + T.outLength, bytes.data(), bytes.size());
  T.outLength += bytes.size();
}

void TtyFlush() {
  size_t n = T.outLength;
  T.outLength = 0;
  if (n > 0 && T.fd >= 0) WriteAll(T.outBuffer, n);
}
