/*
 * Defines two globals: a console backend pointer, initially null, and a signal-safe break flag.
 */
#include "doshost/console_backend.h"

ConsoleBackend* consoleBackend = nullptr;
volatile sig_atomic_t breakRequested = 0;
