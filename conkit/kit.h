// The console kit as the programs use it: the kit's switches and its
// start, with the text builders, the file test, keys, colours, the cursor
// shape and the tone, each of which has a file of its own.
#pragma once

#include "conkit/colours.h"
#include "conkit/cursor_shape.h"
#include "conkit/file_test.h"
#include "conkit/key_codes.h"
#include "conkit/text_builders.h"
#include "conkit/tone.h"

// The kit's three switches, one set per process: the field editor finishes
// a one-character field as soon as it is filled; shows the insert state on
// row 25; inserts rather than overwrites.
struct KitSwitches {
  bool autoFinish = false;
  bool showInsertState = false;
  bool insertMode = false;
};
extern KitSwitches kitSwitches;

// Clears the switches and sets the overwrite cursor.
void InitConsoleKit();
