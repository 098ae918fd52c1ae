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

void OnResize(int) {
  int saved = errno;
  redrawWanted = 1;
  WakeSignalWaits();
  errno = saved;
}

// After a stop: the terminal may have been reset meanwhile (SIGSTOP gives
// no warning), so it is taken again and drawn whole.
void TakeAgain() {
  if (finished) return;
  TakeTty();
  redrawWanted = 1;
  WakeSignalWaits();
}

// Ctrl-Z: give the terminal back, stop, and take it again on the way out.
void OnSuspend(int) {
  int saved = errno;
  sig_atomic_t wasInside = insideHandler;
  insideHandler = 1;
  GiveBackTty();
  insideHandler = wasInside;
  RaiseWithDefaultAction(SIGTSTP);
  // Back from the stop, or never stopped (an orphaned process group
  // discards the stop): either way the terminal is ours again.
  SetSignalHandler(SIGTSTP, OnSuspend, 0);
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

void InstallJobControlHandlers() {
  SetSignalHandler(SIGWINCH, OnResize, 0);
  SetSignalHandler(SIGCONT, OnContinue, 0);
  if (!SignalIgnoredAtStart(SIGTSTP)) SetSignalHandler(SIGTSTP, OnSuspend, 0);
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
  if (!insideHandler && !endingInSignalHandler) TtyFlush();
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
