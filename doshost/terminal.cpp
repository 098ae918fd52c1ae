// The controlling terminal as the PC console. FullScreen takes the terminal
// (raw keys, alternate screen) and draws the screen model as the cells that
// changed since the last look; InPlace writes the program's text over what is
// on the terminal, as a DOS program writes over its caller's screen. Either
// way the terminal is given back as it was found at every end.
#include "doshost/terminal.h"

#include "doshost/ending_signals.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <term.h>  // terminfo; defines many lower-case macros, so names here avoid them

#include "doshost/cp437.h"
#include "doshost/key_decoder.h"
#include "doshost/run_error.h"
#include "doshost/screen_model.h"

namespace {

// ---------------------------------------------------------------------------
// State touched by the signal handlers: plain values and fixed buffers only.

int ttyFd = -1;
bool fullScreen = false;
termios foundTermios{};  // the settings as found, given back at the end
termios rawTermios{};
volatile sig_atomic_t terminalTaken = 0;  // our settings are on the terminal
volatile sig_atomic_t finished = 0;       // given back for good; no resume
volatile sig_atomic_t redrawWanted = 0;   // resize or resume: check size, draw all
volatile sig_atomic_t coloursSet = 0;     // InPlace: an SGR went out, reset it at the end
int wakePipe[2] = {-1, -1};               // a byte per signal, so poll() wakes

// Pre-built strings for taking and giving back the terminal.
struct FixedString {
  char bytes[512];
  size_t length;
};
FixedString takeSequence{};
FixedString giveBackSequence{};
FixedString inPlaceGiveBack{};

// Output collected and written in one go. The length is taken before the
// write, so a signal handler that flushes never writes a block twice.
char outBuffer[32768];
volatile size_t outLength = 0;

void WriteAll(const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(ttyFd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{ttyFd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone; nothing more can be shown
    }
  }
}

void Flush() {
  size_t n = outLength;
  outLength = 0;
  if (n > 0) WriteAll(outBuffer, n);
}

void Put(const char* data, size_t length) {
  if (outLength + length > sizeof outBuffer) Flush();
  if (length > sizeof outBuffer) {
    WriteAll(data, length);
    return;
  }
  std::memcpy(outBuffer + outLength, data, length);
  outLength = outLength + length;
}

void Put(const std::string& s) { Put(s.data(), s.size()); }
void Put(const char* s) { Put(s, std::strlen(s)); }

void Append(FixedString& to, const std::string& s) {
  size_t n = std::min(s.size(), sizeof to.bytes - to.length);
  std::memcpy(to.bytes + to.length, s.data(), n);
  to.length += n;
}

void Wake() {
  if (wakePipe[1] < 0) return;
  char b = 1;
  ssize_t ignored = write(wakePipe[1], &b, 1);
  (void)ignored;
}

// Puts our settings on the terminal (again, after a suspend).
void TakeTerminal() {
  if (fullScreen) tcsetattr(ttyFd, TCSADRAIN, &rawTermios);
  WriteAll(takeSequence.bytes, takeSequence.length);
  terminalTaken = 1;
}

// Gives the terminal back as it was found.
void GiveBackTerminal() {
  if (!terminalTaken) return;
  terminalTaken = 0;
  Flush();
  if (fullScreen) {
    WriteAll(giveBackSequence.bytes, giveBackSequence.length);
    tcsetattr(ttyFd, TCSADRAIN, &foundTermios);
  } else if (coloursSet) {
    WriteAll(inPlaceGiveBack.bytes, inPlaceGiveBack.length);
    coloursSet = 0;
  }
}

void RestoreHook() {
  finished = 1;
  GiveBackTerminal();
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

// SIGTERM, SIGHUP, SIGQUIT and the crash signals: every end's hooks run (the
// terminal comes back), then the signal takes its default course.
void OnEndingSignal(int sig) {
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

// Ctrl-Z: give the terminal back, stop, and on the way out of the stop take
// it again (OnContinue) and draw everything.
void OnSuspend(int) {
  int saved = errno;
  GiveBackTerminal();
  SetDefault(SIGTSTP);
  Unblock(SIGTSTP);
  raise(SIGTSTP);
  // Back from the stop, or never stopped (an orphaned process group
  // discards the stop): either way the terminal is ours again.
  SetHandler(SIGTSTP, OnSuspend, 0);
  if (!terminalTaken && !finished) {
    TakeTerminal();
    redrawWanted = 1;
    Wake();
  }
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  if (!finished) {
    TakeTerminal();
    redrawWanted = 1;
    Wake();
  }
  errno = saved;
}

// ---------------------------------------------------------------------------
// Terminfo, with ANSI stand-ins where the terminal type is unknown.

bool haveTerminfo = false;

std::string Capability(const char* name) {
  if (!haveTerminfo) return {};
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

int NumberCapability(const char* name, int absent) {
  if (!haveTerminfo) return absent;
  int n = tigetnum(name);
  return n < 0 ? absent : n;
}

bool FlagCapability(const char* name, bool absent) {
  if (!haveTerminfo) return absent;
  int f = tigetflag(name);
  return f < 0 ? absent : f > 0;
}

std::string WithParameter(const std::string& capability, long parameter) {
  if (capability.empty()) return {};
  char* s = tiparm(capability.c_str(), parameter);
  return s != nullptr ? std::string(s) : std::string();
}

enum class ShapeStyle { None, Terminfo, Decscusr, LinuxConsole };

struct TerminalStrings {
  std::string cursorAddress;  // terminfo cup; empty: ANSI CUP
  std::string clearAll = "\033[H\033[2J";
  std::string attributesOff = "\033[m";
  std::string bellSound = "\a";
  std::string cursorHide = "\033[?25l";
  std::string cursorShow = "\033[?25h";
  std::string keypadOn, keypadOff, altScreenOn, altScreenOff;
  ShapeStyle shapeStyle = ShapeStyle::None;
  std::string shapeSet;    // Ss, one parameter
  std::string shapeReset;  // Se, or its stand-in
  int colourCount = 8;
  bool autoMargin = true;
  bool newlineGlitch = true;  // xenl: the last column does not wrap at once
};

TerminalStrings terminal;

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

ShapeStyle ShapeStyleFor(const char* termName) {
  if (!terminal.shapeSet.empty()) return ShapeStyle::Terminfo;
  if (StartsWith(termName, "linux")) return ShapeStyle::LinuxConsole;
  // These take DECSCUSR (CSI n SP q) whether or not their terminfo says so.
  static const char* const decscusr[] = {"xterm", "tmux", "screen", "vte", "gnome", "konsole", "rxvt-unicode",
                                         "alacritty", "foot", "kitty", "st-", "wezterm", "contour", "iterm"};
  for (const char* prefix : decscusr)
    if (StartsWith(termName, prefix)) return ShapeStyle::Decscusr;
  if (std::getenv("VTE_VERSION") != nullptr) return ShapeStyle::Decscusr;
  return ShapeStyle::None;
}

void LoadTerminalStrings(const char* termName) {
  auto take = [](std::string& into, const char* name) {
    std::string s = Capability(name);
    if (!s.empty() || haveTerminfo) into = s;
  };
  terminal.cursorAddress = Capability("cup");
  if (haveTerminfo) {
    std::string s = Capability("clear");
    if (!s.empty()) terminal.clearAll = s;
    s = Capability("sgr0");
    if (!s.empty()) terminal.attributesOff = s;
    s = Capability("bel");
    if (!s.empty()) terminal.bellSound = s;
  }
  take(terminal.cursorHide, "civis");
  take(terminal.cursorShow, "cnorm");
  take(terminal.keypadOn, "smkx");
  take(terminal.keypadOff, "rmkx");
  take(terminal.altScreenOn, "smcup");
  take(terminal.altScreenOff, "rmcup");
  if (!haveTerminfo) {
    terminal.altScreenOn = "\033[?1049h";
    terminal.altScreenOff = "\033[?1049l";
  }
  terminal.shapeSet = Capability("Ss");
  terminal.shapeStyle = ShapeStyleFor(termName);
  switch (terminal.shapeStyle) {
    case ShapeStyle::Terminfo:
      // Where Ss is DECSCUSR, its 0 is the shape the user configured; terminfo's
      // Se names one fixed shape (a steady block) instead.
      if (WithParameter(terminal.shapeSet, 2) == "\033[2 q") {
        terminal.shapeReset = "\033[0 q";
      } else {
        terminal.shapeReset = Capability("Se");
        if (terminal.shapeReset.empty()) terminal.shapeReset = WithParameter(terminal.shapeSet, 0);
      }
      break;
    case ShapeStyle::Decscusr: terminal.shapeReset = "\033[0 q"; break;
    case ShapeStyle::LinuxConsole: terminal.shapeReset = "\033[?0c"; break;
    case ShapeStyle::None: break;
  }
  terminal.colourCount = NumberCapability("colors", haveTerminfo ? 0 : 8);
  terminal.autoMargin = FlagCapability("am", true);
  terminal.newlineGlitch = FlagCapability("xenl", true);
}

// ---------------------------------------------------------------------------
// Drawing.

bool utf8Output = true;

void PutCursorAddress(int row0, int column0) {
  if (!terminal.cursorAddress.empty()) {
    char* s = tiparm(terminal.cursorAddress.c_str(), row0, column0);
    if (s != nullptr) {
      Put(s);
      return;
    }
  }
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "\033[%d;%dH", row0 + 1, column0 + 1);
  Put(buf, static_cast<size_t>(n));
}

// DOS colour numbers run blue, green, cyan, red, magenta, brown; ANSI's run
// red, green, yellow, blue, magenta, cyan.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void PutAttribute(uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  char buf[32];
  int n;
  if (terminal.colourCount >= 16) {
    int fgCode = fg >= 8 ? 90 + ansiColour[fg - 8] : 30 + ansiColour[fg];
    n = std::snprintf(buf, sizeof buf, "\033[0;%d;%d%sm", fgCode, 40 + ansiColour[bg], blink ? ";5" : "");
  } else if (terminal.colourCount >= 8) {
    n = std::snprintf(buf, sizeof buf, "\033[0;%s%d;%d%sm", fg >= 8 ? "1;" : "", 30 + ansiColour[fg & 7],
                      40 + ansiColour[bg], blink ? ";5" : "");
  } else {
    // No colours: a light background shows as reverse, bright as bold.
    n = std::snprintf(buf, sizeof buf, "\033[0%s%s%sm", fg >= 8 ? ";1" : "", bg != 0 ? ";7" : "",
                      blink ? ";5" : "");
  }
  Put(buf, static_cast<size_t>(n));
}

void PutGlyph(uint8_t byte) {
  if (utf8Output) {
    char buf[4];
    int n = Cp437ToUtf8(byte, buf);
    Put(buf, static_cast<size_t>(n));
  } else {
    char c = Cp437ToAscii(byte);
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    Put(&c, 1);
  }
}

// The overwrite cursor (scan lines not from the top) is an underline, the
// insert cursor (from line 0) a block; bit 5 of the first line hides it.
void PutCursorShape(uint8_t firstLine) {
  if (firstLine & 0x20) {
    Put(terminal.cursorHide);
    return;
  }
  bool block = (firstLine & 0x1F) == 0;
  switch (terminal.shapeStyle) {
    case ShapeStyle::Terminfo: Put(WithParameter(terminal.shapeSet, block ? 2 : 4)); break;
    case ShapeStyle::Decscusr: Put(block ? "\033[2 q" : "\033[4 q"); break;
    case ShapeStyle::LinuxConsole: Put(block ? "\033[?6c" : "\033[?2c"); break;
    case ShapeStyle::None: break;
  }
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

constexpr PcKey Extended(uint8_t scan) { return PcKey{0, scan}; }

// Terminfo's key strings go to the decoder before its own table, so they win.
void AddTerminfoKeys(KeyDecoder& decoder) {
  auto add = [&](const char* name, PcKey key) {
    std::string s = Capability(name);
    if (!s.empty()) AddKeySequence(decoder, s, key);
  };
  char name[8];
  for (int i = 1; i <= 10; ++i) {
    std::snprintf(name, sizeof name, "kf%d", i);
    add(name, Extended(static_cast<uint8_t>(ScanF1 + i - 1)));
  }
  add("kf11", Extended(ScanF11));
  add("kf12", Extended(ScanF12));
  // Past kf12 only xterm's numbering (twelve keys each for Shift, Ctrl,
  // Ctrl-Shift, Alt) is known; the Linux console counts its own way.
  if (!Capability("kf49").empty()) {
    struct Bank {
      int first;
      uint8_t f1Scan, f11Scan;
    };
    const Bank banks[] = {{13, ScanShiftF1, ScanShiftF11}, {25, ScanCtrlF1, ScanCtrlF11}, {49, ScanAltF1, ScanAltF11}};
    for (const Bank& b : banks) {
      for (int i = 0; i < 12; ++i) {
        std::snprintf(name, sizeof name, "kf%d", b.first + i);
        uint8_t scan = i < 10 ? static_cast<uint8_t>(b.f1Scan + i) : static_cast<uint8_t>(b.f11Scan + (i - 10) * 2);
        add(name, Extended(scan));
      }
    }
  }
  add("kcub1", Extended(ScanLeft));
  add("kcuf1", Extended(ScanRight));
  add("kcuu1", Extended(ScanUp));
  add("kcud1", Extended(ScanDown));
  add("khome", Extended(ScanHome));
  add("kend", Extended(ScanEnd));
  add("kich1", Extended(ScanIns));
  add("kdch1", Extended(ScanDel));
  add("knp", Extended(ScanPgDn));
  add("kpp", Extended(ScanPgUp));
  add("kcbt", Extended(ScanShiftTab));
  add("kbs", PcKey{8, 0});
  add("kent", PcKey{13, 0});
  // The PC gives shifted cursor keys the plain scan codes.
  add("kLFT", Extended(ScanLeft));
  add("kRIT", Extended(ScanRight));
  add("kHOM", Extended(ScanHome));
  add("kEND", Extended(ScanEnd));
  add("kIC", Extended(ScanIns));
  add("kDC", Extended(ScanDel));
  add("kNXT", Extended(ScanPgDn));
  add("kPRV", Extended(ScanPgUp));
  // ncurses' extended names: 3 is Alt, 5 is Ctrl.
  struct Modified {
    const char* name;
    uint8_t scan;
  };
  const Modified modified[] = {
      {"kLFT5", ScanCtrlLeft}, {"kRIT5", ScanCtrlRight}, {"kUP5", ScanCtrlUp},    {"kDN5", ScanCtrlDown},
      {"kHOM5", ScanCtrlHome}, {"kEND5", ScanCtrlEnd},   {"kPRV5", ScanCtrlPgUp}, {"kNXT5", ScanCtrlPgDn},
      {"kIC5", ScanCtrlIns},   {"kDC5", ScanCtrlDel},    {"kLFT3", ScanAltLeft},  {"kRIT3", ScanAltRight},
      {"kUP3", ScanAltUp},     {"kDN3", ScanAltDown},    {"kHOM3", ScanAltHome},  {"kEND3", ScanAltEnd},
      {"kPRV3", ScanAltPgUp},  {"kNXT3", ScanAltPgDn},   {"kIC3", ScanAltIns},    {"kDC3", ScanAltDel},
  };
  for (const Modified& m : modified) add(m.name, Extended(m.scan));
}

// ---------------------------------------------------------------------------

class TerminalConsole final : public ConsoleBackend {
 public:
  void Cleared() override;
  void MovedTo(int column, int row) override;
  void Wrote(const uint8_t* bytes, size_t count, bool glyphsOnly) override;
  void NewLine() override;
  void CursorShapeChanged() override { shapeChanged = true; }
  void Present() override;
  bool PollKey(int timeoutMs, PcKey& key) override;
  void ToneStarted(unsigned) override {
    Put(terminal.bellSound);
    Flush();
  }
  void Tone(unsigned, unsigned) override {}
  void Wait(unsigned milliseconds) override {
    Flush();
    SleepMs(milliseconds);
  }
  void Restore() override { RestoreHook(); }

  KeyDecoder decoder;
  std::vector<PcKey> keys;
  size_t nextKey = 0;

 private:
  void PresentFullScreen();
  void ShowTooSmall(int width, int height);
  void ReadTerminal(short events, int64_t now);
  void InPlaceAttribute();
  bool TakeKey(PcKey& key);

  // FullScreen: what the terminal shows.
  Cell shown[screenRows][screenColumns]{};
  bool drawAll = true;
  bool tooSmallShown = false;
  int shownAttr = -1;  // the terminal's current SGR, -1 unknown
  int shownCursorRow = 0, shownCursorColumn = 0;
  bool shapeChanged = true;
  int bellsRung = 0;
  int termWidth = screenColumns, termHeight = screenRows;
  // InPlace: the column the cursor is at, for the wrap after column 80.
  int inPlaceColumn = 1;
};

TerminalConsole* theTerminal = nullptr;

void QuerySize(int& width, int& height) {
  winsize ws{};
  if (ioctl(ttyFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  } else {
    width = screenColumns;  // size unknown (a serial line): assume it fits
    height = screenRows;
  }
}

void TerminalConsole::ShowTooSmall(int width, int height) {
  if (tooSmallShown) return;
  tooSmallShown = true;
  drawAll = true;
  Put(terminal.attributesOff);
  shownAttr = -1;
  Put(terminal.clearAll);
  // Short lines, so the notice reads on however narrow a terminal.
  char size[40];
  std::snprintf(size, sizeof size, "%dx%d given.", width, height);
  const char* lineTexts[] = {"Terminal too small:", "80x25 needed,", size};
  for (int i = 0; i < 3; ++i) {
    PutCursorAddress(i, 0);
    Put(lineTexts[i]);
  }
  Flush();
}

void TerminalConsole::PresentFullScreen() {
  if (redrawWanted) {
    redrawWanted = 0;
    QuerySize(termWidth, termHeight);
    drawAll = true;
    tooSmallShown = false;
    shapeChanged = true;
  }
  if (termWidth < screenColumns || termHeight < screenRows) {
    ShowTooSmall(termWidth, termHeight);
    return;
  }
  bool anyCell = false;
  if (drawAll) {
    Put(terminal.attributesOff);
    Put(terminal.clearAll);
    shownAttr = -1;
  }
  // A terminal that wraps at once from the last column would scroll on the
  // bottom-right cell of an exact fit; that cell is left alone there.
  bool skipLastCell = terminal.autoMargin && !terminal.newlineGlitch && termWidth == screenColumns &&
                      termHeight == screenRows;
  int atRow = -1, atColumn = -1;
  for (int r = 0; r < screenRows; ++r) {
    for (int c = 0; c < screenColumns; ++c) {
      const Cell& cell = screen.cells[r][c];
      Cell& was = shown[r][c];
      if (!drawAll && was.ch == cell.ch && was.attr == cell.attr) continue;
      was = cell;
      if (skipLastCell && r == screenRows - 1 && c == screenColumns - 1) continue;
      if (!anyCell) {
        anyCell = true;
        Put(terminal.cursorHide);
      }
      if (r != atRow || c != atColumn) PutCursorAddress(r, c);
      if (cell.attr != shownAttr) {
        PutAttribute(cell.attr);
        shownAttr = cell.attr;
      }
      PutGlyph(cell.ch);
      atRow = r;
      atColumn = c + 1;
      if (atColumn >= screenColumns) atRow = -1;  // past the last column: position unsure
    }
  }
  drawAll = false;
  if (screen.bells != bellsRung) {
    bellsRung = screen.bells;
    Put(terminal.bellSound);
  }
  if (anyCell || screen.cursorRow != shownCursorRow || screen.cursorColumn != shownCursorColumn) {
    PutCursorAddress(screen.cursorRow - 1, screen.cursorColumn - 1);
    shownCursorRow = screen.cursorRow;
    shownCursorColumn = screen.cursorColumn;
  }
  // Showing the cursor again may reset its shape (the Linux console does),
  // so the shape follows.
  if (anyCell) Put(terminal.cursorShow);
  if (anyCell || shapeChanged) PutCursorShape(screen.cursorFirstLine);
  shapeChanged = false;
  Flush();
}

void TerminalConsole::Present() {
  if (!terminalTaken) return;
  if (fullScreen) {
    PresentFullScreen();
  } else {
    Flush();
  }
}

// InPlace: the terminal's own colours stand for the DOS default (light grey
// on black); any other colour is set explicitly.
void TerminalConsole::InPlaceAttribute() {
  int attr = screen.attr;
  if (attr == shownAttr) return;
  if (attr == 0x07) {
    Put(terminal.attributesOff);
  } else {
    PutAttribute(static_cast<uint8_t>(attr));
    coloursSet = 1;
  }
  shownAttr = attr;
}

void TerminalConsole::Cleared() {
  if (fullScreen || !terminalTaken) return;
  InPlaceAttribute();
  Put(terminal.clearAll);
  inPlaceColumn = 1;
}

void TerminalConsole::MovedTo(int column, int row) {
  if (fullScreen || !terminalTaken) return;
  PutCursorAddress(row - 1, column - 1);
  inPlaceColumn = column;
}

void TerminalConsole::Wrote(const uint8_t* bytes, size_t count, bool glyphsOnly) {
  if (fullScreen || !terminalTaken) return;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (glyphsOnly ? 0 : b) {
      case 7: Put(terminal.bellSound); break;
      case 8:
        if (inPlaceColumn > 1) {
          Put("\b");
          --inPlaceColumn;
        }
        break;
      case 10: {
        // A line feed keeps the column; the terminal's output processing
        // may add a carriage return, so the column is set again.
        Put("\n\r");
        if (inPlaceColumn > 1) {
          char buf[16];
          int n = std::snprintf(buf, sizeof buf, "\033[%dC", inPlaceColumn - 1);
          Put(buf, static_cast<size_t>(n));
        }
        break;
      }
      case 13:
        Put("\r");
        inPlaceColumn = 1;
        break;
      default:
        InPlaceAttribute();
        PutGlyph(b);
        if (++inPlaceColumn > screenColumns) {
          Put("\r\n");
          inPlaceColumn = 1;
        }
    }
  }
}

void TerminalConsole::NewLine() {
  if (fullScreen || !terminalTaken) return;
  Put("\r\n");
  inPlaceColumn = 1;
}

bool TerminalConsole::TakeKey(PcKey& key) {
  if (nextKey >= keys.size()) {
    keys.clear();
    nextKey = 0;
    return false;
  }
  key = keys[nextKey++];
  return true;
}

// Reads what the terminal has; a terminal that hung up ends the program as
// SIGHUP would (it may be ignored, and there is nothing left to wait for).
void TerminalConsole::ReadTerminal(short events, int64_t now) {
  if (events & POLLIN) {
    uint8_t buf[256];
    ssize_t n = read(ttyFd, buf, sizeof buf);
    if (n > 0) {
      FeedKeyBytes(decoder, buf, static_cast<size_t>(n), now, keys);
      return;
    }
    if (n < 0 && errno != EIO) return;
    if (n == 0 && !(events & POLLHUP)) return;  // an end-of-file key on a cooked terminal
  } else if (!(events & (POLLHUP | POLLERR | POLLNVAL))) {
    return;
  }
  HostExit(128 + SIGHUP);
}

bool TerminalConsole::PollKey(int timeoutMs, PcKey& key) {
  if (TakeKey(key)) return true;
  int64_t start = NowMs();
  for (;;) {
    if (breakRequested) return false;
    int64_t now = NowMs();
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = start + timeoutMs - now;
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int escWait = KeyDecoderTimeoutMs(decoder, now);
    if (escWait >= 0 && (wait < 0 || escWait < wait)) wait = escWait;
    pollfd fds[2] = {{ttyFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int ready = poll(fds, 2, wait);
    now = NowMs();
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (read(wakePipe[0], drain, sizeof drain) > 0) {
      }
      if (redrawWanted) Present();
    }
    if (ready > 0) ReadTerminal(fds[0].revents, now);
    ExpireKeyBytes(decoder, now, keys);
    if (TakeKey(key)) return true;
    if (timeoutMs >= 0 && now - start >= timeoutMs) return false;
  }
}

// ---------------------------------------------------------------------------

class NoConsole final : public ConsoleBackend {
 public:
  bool PollKey(int timeoutMs, PcKey&) override {
    // No keyboard: nothing ever arrives, and a wait for ever is a slow loop
    // in the caller rather than a busy one.
    if (timeoutMs != 0) SleepMs(timeoutMs < 0 || timeoutMs > 100 ? 100u : static_cast<unsigned>(timeoutMs));
    return false;
  }
  void Tone(unsigned, unsigned) override {}
  void Wait(unsigned milliseconds) override { SleepMs(milliseconds); }
};

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string before = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  // The rest of the program keeps the locale it had: its bytes are code page 437.
  std::setlocale(LC_CTYPE, before.c_str());
  return utf8;
}

int EscDelayFromEnvironment() {
  const char* s = std::getenv("ESCDELAY");
  if (s == nullptr || *s == '\0') return 25;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < 0 || v > 10000) return 25;
  return static_cast<int>(v);
}

// A signal ignored when the program started (nohup, a background job) stays ignored.
void InstallEndingHandlers() {
  if (!IgnoredAtStart(SIGINT)) SetHandler(SIGINT, OnInterrupt, 0);
  for (int sig : asyncEndingSignals) {
    if (sig != SIGTERM && IgnoredAtStart(sig)) continue;
    SetHandler(sig, OnEndingSignal, 0);
  }
  for (int sig : crashSignals) SetHandler(sig, OnEndingSignal, SA_RESETHAND);
}

void InstallFullScreenHandlers() {
  SetHandler(SIGWINCH, OnResize, 0);
  SetHandler(SIGCONT, OnContinue, 0);
  if (!IgnoredAtStart(SIGTSTP)) SetHandler(SIGTSTP, OnSuspend, 0);
}

void BuildSequences() {
  takeSequence.length = 0;
  giveBackSequence.length = 0;
  inPlaceGiveBack.length = 0;
  if (fullScreen) {
    Append(takeSequence, terminal.altScreenOn);
    Append(takeSequence, terminal.keypadOn);
    Append(takeSequence, terminal.attributesOff);
    Append(takeSequence, terminal.clearAll);
    Append(giveBackSequence, terminal.shapeReset);
    Append(giveBackSequence, terminal.attributesOff);
    Append(giveBackSequence, terminal.cursorShow);
    Append(giveBackSequence, terminal.keypadOff);
    Append(giveBackSequence, terminal.altScreenOff);
  }
  Append(inPlaceGiveBack, terminal.attributesOff);
}

}  // namespace

ConsoleBackend* OpenTerminalConsole(ConsoleMode mode) {
  if (theTerminal != nullptr) return theTerminal;
  // With no terminal too, SIGTERM and SIGHUP run the exit hooks and SIGINT
  // is Ctrl-Break: a program started by a script must end as cleanly.
  InstallEndingHandlers();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    close(fd);
    return nullptr;
  }
  const char* termName = std::getenv("TERM");
  if (termName == nullptr) termName = "";
  int setupError = 0;
  haveTerminfo = *termName != '\0' && setupterm(termName, fd, &setupError) == 0;
  LoadTerminalStrings(termName);
  if (haveTerminfo && terminal.cursorAddress.empty()) {
    close(fd);  // a terminal that cannot address its cursor cannot show the screen
    return nullptr;
  }
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
    close(fd);
    return nullptr;
  }

  ttyFd = fd;
  fullScreen = mode == ConsoleMode::FullScreen;
  foundTermios = found;
  rawTermios = found;
  if (fullScreen) {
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
  utf8Output = LocaleIsUtf8();

  static TerminalConsole console;
  theTerminal = &console;
  InitKeyDecoder(console.decoder);
  AddTerminfoKeys(console.decoder);
  console.decoder.escDelayMs = EscDelayFromEnvironment();
  console.decoder.utf8 = utf8Output;
  console.decoder.rawCtrlC = fullScreen;

  BuildSequences();
  AddExitHook(RestoreHook);
  if (fullScreen) InstallFullScreenHandlers();
  TakeTerminal();
  return theTerminal;
}

ConsoleBackend* NullConsole() {
  static NoConsole none;
  return &none;
}
