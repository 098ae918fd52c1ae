#include "doshost/terminal/fullscreen_console.h"

#include <cstdio>
#include <string>
#include <sys/ioctl.h>

#include "doshost/process/host_clock.h"
#include "doshost/console/screen_model.h"
#include "doshost/terminal/screen_renderer.h"
#include "doshost/terminal/terminal_backend.h"
#include "doshost/terminal/tty_keyboard.h"
#include "doshost/terminal/tty_session.h"
#include "doshost/process/ending_signals.h"

namespace {

// Whether row 25 is in use: something is on it, or the cursor. A terminal of
// 80x24 (the usual default) then shows rows 2 to 25, else rows 1 to 24.
bool Row25InUse(const ScreenModel& s) {
  if (s.cursorRow == screenRows) return true;
  for (const Cell& cell : s.cells[screenRows - 1])
    if ((cell.ch != ' ' && cell.ch != 0) || (cell.attr & 0x70) != 0) return true;
  return false;
}

class FullScreenConsole final : public TerminalBackend {
 public:
  explicit FullScreenConsole(const TerminalCaps& terminalCaps) : TerminalBackend(terminalCaps) {}

  void Present() override;
  bool PollKey(int timeoutMs, PcKey& key) override;
  void Wait(unsigned milliseconds) override;
  void WaitThroughTone(unsigned milliseconds) override;
  unsigned TakeRefusedKeys() override;
  unsigned KeysHeld() override { return static_cast<unsigned>(TtyKeysWaiting()); }

 private:
  void WaitFor(unsigned milliseconds, bool untilKey);
  void Measure();
  bool TooSmall() const;
  void ShowTooSmall();

  ShownScreen shown{};
  bool measured = false;
  bool noticeShown = false;
  int shownFromRow = 1;  // the screen's row on the terminal's first
  int width = screenColumns, height = screenRows;
  unsigned refusedKeys = 0;
};

void FullScreenConsole::Measure() {
  winsize ws{};
  if (ioctl(TtyFd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  } else {
    width = screenColumns;  // size unknown (a serial line): assume it fits
    height = screenRows;
  }
  measured = true;
  noticeShown = false;
  ForgetShownScreen(shown);
}

bool FullScreenConsole::TooSmall() const {
  return width < screenColumns || height < screenRows - 1;
}

void FullScreenConsole::ShowTooSmall() {
  if (noticeShown) return;
  noticeShown = true;
  ForgetShownScreen(shown);
  std::string out = caps.attributesOff + caps.clearAll;
  // Short lines, so the notice reads on however narrow a terminal.
  char needed[40], given[40];
  std::snprintf(needed, sizeof needed, "%dx%d needed,", screenColumns, screenRows - 1);
  std::snprintf(given, sizeof given, "%dx%d given.", width, height);
  const char* lineTexts[] = {"Terminal too small:", needed, given};
  for (int i = 0; i < 3; ++i) {
    out += CursorAddressString(caps, i, 0);
    out += lineTexts[i];
  }
  TtyPut(out);
  TtyFlush();
}

void FullScreenConsole::Present() {
  if (!TtyTaken()) return;
  if (TakeRedrawRequest() || !measured) Measure();
  if (TooSmall()) {
    ShowTooSmall();
    return;
  }
  noticeShown = false;
  std::string out;
  int rows = height >= screenRows ? screenRows : screenRows - 1;
  int firstRow = rows < screenRows && Row25InUse(screen) ? 2 : 1;
  if (firstRow != shownFromRow) {
    // Every row moves up or down one: all of it drawn again.
    ForgetShownScreen(shown);
    shownFromRow = firstRow;
  }
  RenderScreen(screen, firstRow, rows, width == screenColumns && height == rows, caps, shown, out);
  if (out.empty()) return;
  TtyPut(out);
  TtyFlush();
}

bool FullScreenConsole::PollKey(int timeoutMs, PcKey& key) {
  const int64_t start = MonotonicMs();
  for (;;) {
    if (breakRequested) return false;
    Present();
    if (TooSmall()) {
      DropTtyKeys();  // typed at a screen that cannot be seen
    } else if (TakeTtyKey(key)) {
      return true;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = start + timeoutMs - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (WaitForTtyInput(wait, true) == TtyEvent::TimeUp) return false;
  }
}

// Keys typed during a tone wait in the queue (the PC's buffer); Ctrl-Break
// cuts the wait short, and a resize is drawn at once.
void FullScreenConsole::Wait(unsigned milliseconds) { WaitFor(milliseconds, false); }

void FullScreenConsole::WaitThroughTone(unsigned milliseconds) { WaitFor(milliseconds, true); }

// Keys typed meanwhile go into the buffer of the PC's size; untilKey: one
// waiting there ends the wait.
void FullScreenConsole::WaitFor(unsigned milliseconds, bool untilKey) {
  TtyFlush();
  const int64_t end = MonotonicMs() + milliseconds;
  for (;;) {
    int64_t left = end - MonotonicMs();
    if (left <= 0 || breakRequested || (untilKey && TtyKeysWaiting() > 0)) break;
    TtyEvent event = WaitForTtyInput(static_cast<int>(left), untilKey);
    refusedKeys += static_cast<unsigned>(HoldTypeAheadToBuffer());
    if (event == TtyEvent::Break) break;
    if (event == TtyEvent::Signal) Present();
  }
  refusedKeys += static_cast<unsigned>(HoldTypeAheadToBuffer());
}

unsigned FullScreenConsole::TakeRefusedKeys() {
  unsigned refused = breakRequested ? 0 : refusedKeys;
  refusedKeys = 0;
  return refused;
}

}  // namespace

ConsoleBackend* StartFullScreenConsole(const TerminalCaps& caps) {
  static FullScreenConsole console(caps);
  return &console;
}
