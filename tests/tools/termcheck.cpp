// termcheck: a small program for the terminal tests. It draws cells that a
// terminal could mistake for control sequences, some colours, and then shows
// each key it reads as its KeyCode, until F10 or Alt-F10.
//
//   termcheck [--error=N]   full screen; the key E ends with failure report N
//                           (default 101), K ends by abort(), B beeps,
//                           L beeps for a minute
//   termcheck --inplace=T   in place: writes on rows 6 and 12-14, then T
//                           ticks of 50 ms on row 8 in yellow, and ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_start.h"
#include "doshost/terminal/terminal.h"

namespace {

void Write(const std::string& bytes) { ConsoleWrite(bytes); }

void WriteAt(int column, int row, const std::string& bytes) {
  ConsoleMoveTo(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
  Write(bytes);
}

// Every byte below 0x20 that ConsoleWrite shows as a glyph (7, 8, 10 and 13
// act as bell, backspace, line feed and carriage return).
std::string ControlGlyphs() {
  std::string s;
  for (int b = 0; b < 0x20; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) s += static_cast<char>(b);
  return s;
}

// Would clear the screen and set the window title if sent raw.
const std::string injection = "\x1b[2J\x1b]0;pwned\x1b\\";

void DrawSamples() {
  SetColors(7, 0);
  WriteAt(1, 1, "termcheck");
  WriteAt(1, 2, "ctl:" + ControlGlyphs());
  WriteAt(1, 3, "esc:" + injection + " del:\x7f sq:\xfd bar:\xb3");
  WriteAt(1, 4, "col:");
  SetColors(15, 0);
  Write("BRIGHT");
  SetColors(7, 0);
  Write(" ");
  SetColors(15, 6);
  Write("ONYELLOW");
  SetColors(7, 0);
  Write(" ");
  SetColors(12 + 16, 1);
  Write("BLINK");
  SetColors(7, 0);
}

int FullScreen(int errorCode) {
  ConsoleInit(ConsoleMode::FullScreen, OpenTerminalConsole);
  InitConsoleKit();
  ConsoleClear();
  DrawSamples();
  WriteAt(1, 6, "F10 or Alt-F10 ends, E failure report, K abort, Ins cursor shape");
  WriteAt(1, 8, "ready");
  int count = 0;
  bool insert = false;
  for (;;) {
    KeyCode key = WaitForKeyCode();
    ++count;
    if (key == KeyF10 || key == KeyAltF10) {
      std::printf("ended by %d after %d keys\n", key, count);
      std::fflush(stdout);
      ConsoleClear();
      HostExit(0);
    }
    if (key == 'E') ReportFailure(Refused(static_cast<DosError>(errorCode), "", ""));
    if (key == 'K') std::abort();
    if (key == 'B') Beep(500, 20);
    if (key == 'L') Beep(500, 60000);
    if (key == KeyIns) {
      insert = !insert;
      CursorShape shape = insert ? insertCursor : overwriteCursor;
      SetCursorShape(shape.firstLine, shape.lastLine);
    }
    char line[40];
    std::snprintf(line, sizeof line, "#%d %d", count, key);
    std::string text = line;
    text.resize(20, ' ');
    WriteAt(1, 10 + (count - 1) % 15, text);
  }
}

int InPlace(int ticks) {
  ConsoleInit(ConsoleMode::InPlace, OpenTerminalConsole);
  InitConsoleKit();
  WriteAt(1, 6, "in place: \x01\x1b\xfd ");
  SetColors(15, 0);
  Write("BRIGHT");
  SetColors(7, 0);
  // Wraps after column 80 whatever the terminal's width; then line feed,
  // carriage return and backspace.
  WriteAt(71, 12, "0123456789ABCDE\nLF\rCR\bb");
  // The ticks in yellow: a colour is set whenever a signal may end the run.
  SetColors(14, 0);
  for (int i = 1; i <= ticks; ++i) {
    WaitMilliseconds(50);
    WriteAt(1, 8, "tick " + std::to_string(i));
  }
  SetColors(7, 0);
  ConsoleNewLine();
  HostExit(0);
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  InstallEndingSignalHandlers();
  int errorCode = 101;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--inplace=", 10) == 0) return InPlace(std::atoi(argv[i] + 10));
    if (std::strncmp(argv[i], "--error=", 8) == 0) errorCode = std::atoi(argv[i] + 8);
  }
  return FullScreen(errorCode);
}
