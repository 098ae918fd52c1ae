/*
 * Keeps the text screen in memory: writes fill cells, move the cursor and scroll, using the
 * current attribute. Nothing here displays anything. ResetScreenModel must come before the first
 * write, because cell indexes are the cursor less 1 and a zeroed cursor would point outside the
 * array.
 */
#include "doshost/console/screen_model.h"

#include <cstring>

ScreenModel screen;

void ResetScreenModel(ScreenModel& s, uint8_t attr) {
  s.attr = attr;
  s.cursorFirstLine = 6;
  s.cursorLastLine = 7;
  ScreenClear(s);
}

void ScreenClear(ScreenModel& s) {
  for (auto& row : s.cells)
    for (auto& cell : row) cell = Cell{' ', s.attr};
  s.cursorColumn = 1;
  s.cursorRow = 1;
}

void ScreenMoveTo(ScreenModel& s, int column, int row) {
  // A target off the screen leaves the cursor where it was, which keeps PutGlyph's indexes in
  // range.
  if (column < 1 || column > screenColumns || row < 1 || row > screenRows) return;
  s.cursorColumn = static_cast<uint8_t>(column);
  s.cursorRow = static_cast<uint8_t>(row);
}

static void ScrollUp(ScreenModel& s) {
  std::memmove(&s.cells[0][0], &s.cells[1][0], sizeof(Cell) * screenColumns * (screenRows - 1));
  for (auto& cell : s.cells[screenRows - 1]) cell = Cell{' ', s.attr};
}

static void LineFeed(ScreenModel& s) {
  if (s.cursorRow < screenRows) {
    ++s.cursorRow;
  } else {
    ScrollUp(s);
  }
}

static void PutGlyph(ScreenModel& s, uint8_t b) {
  s.cells[s.cursorRow - 1][s.cursorColumn - 1] = Cell{b, s.attr};
  if (s.cursorColumn < screenColumns) {
    ++s.cursorColumn;
  } else {
    // The wrap is immediate: a glyph at column 80 of row 25 already scrolls.
    s.cursorColumn = 1;
    LineFeed(s);
  }
}

void ScreenWrite(ScreenModel& s, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    switch (b) {
      case bellByte: break;
      case 8: if (s.cursorColumn > 1) --s.cursorColumn; break;
      case 10: LineFeed(s); break;
      case 13: s.cursorColumn = 1; break;
      default: PutGlyph(s, b);
    }
  }
}

void ScreenNewLine(ScreenModel& s) {
  s.cursorColumn = 1;
  LineFeed(s);
}

void ScreenSetForeground(ScreenModel& s, uint8_t colour) {
  // Colours from 16 blink: 20 over attribute 0x17 gives 0x94.
  uint8_t blink = colour >= 16 ? 0x80 : 0;
  s.attr = static_cast<uint8_t>((s.attr & 0x70) | (colour & 0x0F) | blink);
}

void ScreenSetBackground(ScreenModel& s, uint8_t colour) {
  s.attr = static_cast<uint8_t>((s.attr & 0x8F) | ((colour & 0x07) << 4));
}
