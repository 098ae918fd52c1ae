// The controlling terminal (/dev/tty) as the PC console: opens the session,
// reads the terminal's capabilities and starts the backend of the mode.
#pragma once
#include <string>

#include "doshost/console/console_backend.h"

// Opens /dev/tty for mode. Returns nullptr, with why in refusal, when
// there is no terminal or it cannot show the screen.
HostFailure OpenTerminalConsole(ConsoleMode mode, ConsoleBackend*& backend);
