/*
 * Holds the process-wide switches and resets them together with the cursor, so that insertMode and
 * the shape agree.
 */
#include "conkit/kit.h"

KitSwitches kitSwitches;

void InitConsoleKit() {
  kitSwitches = KitSwitches{};
  SetCursorShape(overwriteCursor.firstLine, overwriteCursor.lastLine);
}
