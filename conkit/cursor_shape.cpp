/*
 * Forwards the cursor's first and last scan line to the console unchanged.
 */
#include "conkit/cursor_shape.h"

#include "conkit/console.h"

void SetCursorShape(uint8_t firstLine, uint8_t lastLine) { ConsoleSetCursorLines(firstLine, lastLine); }
