// The text cursor's shape: its first and last scan line.
#pragma once
#include <cstdint>

struct CursorShape {
  uint8_t firstLine;
  uint8_t lastLine;
};
constexpr CursorShape overwriteCursor{5, 7};
constexpr CursorShape insertCursor{0, 7};

void SetCursorShape(uint8_t firstLine, uint8_t lastLine);
