// The whole terminal as the PC screen (ZVCONFIG): raw keys, the alternate
// screen where there is one, and the screen model drawn as the cells that
// changed. A terminal smaller than the screen shows a notice instead, and
// keys typed meanwhile are dropped, so that nothing is done unseen.
#pragma once
#include "doshost/console/console_backend.h"
#include "doshost/terminal/terminal_caps.h"

// The terminal session is open and raw; caps stay in use for the run.
ConsoleBackend* StartFullScreenConsole(const TerminalCaps& caps);
