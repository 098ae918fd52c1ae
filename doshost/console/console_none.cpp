// The console of a program that never shows anything: no terminal is
// opened, whatever the program was started from.
#include "doshost/console/console_backend.h"
#include "doshost/console/null_console.h"

HostFailure OpenNoTerminalConsole(ConsoleMode mode, ConsoleBackend*& backend) {
  backend = nullptr;
  if (mode == ConsoleMode::FullScreen)
    return Refused(ErrGeneralFailure, "", "This program needs a terminal to run in.");
  backend = NullConsole();
  return NoFailure();
}
