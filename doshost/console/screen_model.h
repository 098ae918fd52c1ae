// The PC text screen: 80 x 25 cells of a character byte and an attribute,
// with the cursor and the current colours. Programs only ever write here; a
// terminal backend shows it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

constexpr int screenColumns = 80;
constexpr int screenRows = 25;

struct Cell {
  uint8_t ch;
  uint8_t attr;  // bits 0-3 foreground, 4-6 background, 7 blink
};

struct ScreenModel {
  Cell cells[screenRows][screenColumns];
  uint8_t cursorColumn;  // 1-based
  uint8_t cursorRow;     // 1-based
  uint8_t attr;          // colours of the next write
  uint8_t cursorFirstLine;
  uint8_t cursorLastLine;
};

// The bell: a sound, drawn nowhere.
constexpr uint8_t bellByte = 7;

// One screen per run.
extern ScreenModel screen;

void ResetScreenModel(ScreenModel& s, uint8_t attr = 0x07);
void ScreenClear(ScreenModel& s);
void ScreenMoveTo(ScreenModel& s, int column, int row);
// Writes bytes at the cursor: wrap after column 80, scroll below row 25,
// 8 backspace (not left of column 1), 10 line feed (same column, the scroll
// at row 25), 13 carriage return; 7, the bell, leaves the screen as it is;
// every other byte is a glyph.
void ScreenWrite(ScreenModel& s, std::span<const uint8_t> bytes);
void ScreenNewLine(ScreenModel& s);
void ScreenSetForeground(ScreenModel& s, uint8_t colour);
void ScreenSetBackground(ScreenModel& s, uint8_t colour);

inline uint8_t CellChar(const ScreenModel& s, int column, int row) { return s.cells[row - 1][column - 1].ch; }
inline uint8_t CellAttr(const ScreenModel& s, int column, int row) { return s.cells[row - 1][column - 1].attr; }
