// The console of a program that shows itself: the controlling terminal.
#include "doshost/console/console_backend.h"
#include "doshost/terminal/terminal.h"

ConsoleBackend* OpenConsoleBackend(ConsoleMode mode, std::string& refusal) {
  return OpenTerminalConsole(mode, refusal);
}
