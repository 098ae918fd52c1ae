// The screen model to terminal bytes: what changed since the terminal was
// last brought up to date, and no more. Pure: the caller writes the bytes.
#pragma once
#include <cstdint>
#include <string>

#include "doshost/console/screen_model.h"
#include "doshost/terminal/terminal_caps.h"

// What the terminal shows, as far as the renderer knows.
struct ShownScreen {
  Cell cells[screenRows][screenColumns];
  bool valid = false;  // false: clear the terminal and draw every cell
  int attr = -1;       // the terminal's current colours, -1 unknown
  int row = 0;         // the terminal's cursor, 1-based; 0 unknown
  int column = 0;
  int shape = -1;      // the first scan line of the shape shown, -1 unknown
};

// Forgets what the terminal shows: the next render clears it and draws all.
void ForgetShownScreen(ShownScreen& shown);

// Appends to out the bytes that bring the terminal from shown to rows rows
// of model (24 or 25) from row firstRow (1-based: 1, or 2 where a terminal
// of 24 rows shows what is on row 25), and updates shown. exactFit: the
// terminal is exactly that size.
void RenderScreen(const ScreenModel& model, int firstRow, int rows, bool exactFit, const TerminalCaps& caps,
                  ShownScreen& shown, std::string& out);

// The SGR sequence of a PC attribute (foreground, background, blink).
void AppendAttribute(const TerminalCaps& caps, uint8_t attr, std::string& out);
// The glyph of a code page 437 byte, in UTF-8 or as an ASCII stand-in.
void AppendGlyph(const TerminalCaps& caps, uint8_t byte, std::string& out);
