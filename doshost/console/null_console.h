// The console of a program without a terminal: the screen goes nowhere and
// no key ever comes.
#pragma once
#include "doshost/console/console_backend.h"

ConsoleBackend* NullConsole();
