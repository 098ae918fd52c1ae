// The console of a program that never shows anything: no terminal is
// opened, whatever the program was started from.
#include "doshost/console/console_backend.h"
#include "doshost/console/null_console.h"

ConsoleBackend* OpenNoTerminalConsole(ConsoleMode mode, std::string& refusal) {
  if (mode == ConsoleMode::FullScreen) {
    refusal = "This program needs a terminal to run in.";
    return nullptr;
  }
  return NullConsole();
}
