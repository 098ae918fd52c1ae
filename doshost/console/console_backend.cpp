/*
 * Holds the pointer to the backend in use, null until set.
 */
#include "doshost/console/console_backend.h"

ConsoleBackend* consoleBackend = nullptr;
