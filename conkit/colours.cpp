/*
 * Passes both colours to the console's screen model, foreground first.
 */
#include "conkit/colours.h"

#include "conkit/console.h"

void SetColors(uint8_t foreground, uint8_t background) {
  ConsoleSetForeground(foreground);
  ConsoleSetBackground(background);
}
