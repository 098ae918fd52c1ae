// The terminal written over in place (STOWMAIL, ZVCONV): the program's text
// goes to the rows it addresses, over what is on the terminal, as a DOS
// program writes over its caller's screen. The terminal's settings stay.
#pragma once
#include "doshost/console/console_backend.h"
#include "doshost/terminal/terminal_caps.h"

ConsoleBackend* StartInPlaceConsole(const TerminalCaps& caps);
