// The controlling terminal (/dev/tty) as the PC console.
#pragma once
#include "doshost/console_backend.h"

// Opens /dev/tty for mode and installs the signal handling that gives the
// terminal back at every end. Returns nullptr when there is no terminal
// (then screen output goes nowhere).
ConsoleBackend* OpenTerminalConsole(ConsoleMode mode);
// A backend that shows nothing and has no keys (no terminal).
ConsoleBackend* NullConsole();
