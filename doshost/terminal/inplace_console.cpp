#include "doshost/terminal/inplace_console.h"

#include <cstdio>
#include <string>

#include "doshost/console/screen_model.h"
#include "doshost/terminal/screen_renderer.h"
#include "doshost/terminal/terminal_backend.h"
#include "doshost/terminal/tty_keyboard.h"
#include "doshost/terminal/tty_session.h"
#include "doshost/process/ending_signals.h"

namespace {

class InPlaceConsole final : public TerminalBackend {
 public:
  explicit InPlaceConsole(const TerminalCaps& terminalCaps) : TerminalBackend(terminalCaps) {}

  void Cleared() override;
  void MovedTo(int column, int row) override;
  void Wrote(const uint8_t* bytes, size_t count) override;
  void NewLine() override;
  void CursorShapeChanged() override;
  void Present() override { TtyFlush(); }
  bool PollKey(int timeoutMs, PcKey& key) override;
  void Wait(unsigned milliseconds) override;

 private:
  void SetAttribute();

  int shownAttr = -1;
  int column = 1;  // where the cursor is, for the wrap after column 80
};

// The terminal's own colours stand for the DOS default (light grey on
// black); any other colour is set explicitly, and reset at the end.
void InPlaceConsole::SetAttribute() {
  int attr = screen.attr;
  if (attr == shownAttr) return;
  std::string out;
  if (attr == 0x07) {
    out = caps.attributesOff;
  } else {
    AppendAttribute(caps, static_cast<uint8_t>(attr), out);
    OweTtyGiveBack();
  }
  TtyPut(out);
  shownAttr = attr;
}

void InPlaceConsole::Cleared() {
  if (!TtyTaken()) return;
  SetAttribute();
  TtyPut(caps.clearAll);
  column = 1;
}

void InPlaceConsole::MovedTo(int toColumn, int row) {
  if (!TtyTaken()) return;
  TtyPut(CursorAddressString(caps, row - 1, toColumn - 1));
  column = toColumn;
}

void InPlaceConsole::Wrote(const uint8_t* bytes, size_t count) {
  if (!TtyTaken()) return;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (b) {
      case 8:
        if (column > 1) {
          TtyPut("\b");
          --column;
        }
        break;
      case 10: {
        // A line feed keeps the column; the terminal's output processing
        // may add a carriage return, so the column is set again.
        TtyPut("\n\r");
        if (column > 1) {
          char buf[16];
          int n = std::snprintf(buf, sizeof buf, "\033[%dC", column - 1);
          TtyPut(std::string_view(buf, static_cast<size_t>(n)));
        }
        break;
      }
      case 13:
        TtyPut("\r");
        column = 1;
        break;
      default: {
        SetAttribute();
        std::string glyph;
        AppendGlyph(caps, b, glyph);
        TtyPut(glyph);
        if (++column > screenColumns) {
          TtyPut("\r\n");
          column = 1;
        }
      }
    }
  }
}

// The start-up's shape, as on the PC; the terminal's own shape comes back
// when the program ends, so that the shell does not keep it.
void InPlaceConsole::CursorShapeChanged() {
  if (!TtyTaken()) return;
  std::string shape = CursorShapeString(caps, screen.cursorFirstLine);
  if (shape.empty()) return;
  TtyPut(shape);
  OweTtyGiveBack();
}

void InPlaceConsole::NewLine() {
  if (!TtyTaken()) return;
  TtyPut("\r\n");
  column = 1;
}

bool InPlaceConsole::PollKey(int timeoutMs, PcKey& key) {
  TtyFlush();
  if (TakeTtyKey(key)) return true;
  if (WaitForTtyInput(timeoutMs, true) != TtyEvent::Key) return false;
  return TakeTtyKey(key);
}

// The terminal is cooked: what is typed stays for the shell. Only a signal
// (Ctrl-C is SIGINT here) cuts the wait short.
void InPlaceConsole::Wait(unsigned milliseconds) {
  TtyFlush();
  SleepUnlessBreak(milliseconds);
}

}  // namespace

ConsoleBackend* StartInPlaceConsole(const TerminalCaps& caps) {
  static InPlaceConsole console(caps);
  return &console;
}
