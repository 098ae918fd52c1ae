// Colour pairs, and making one current.
#pragma once
#include <cstdint>

struct ColorPair {
  uint8_t foreground;
  uint8_t background;
};

void SetColors(uint8_t foreground, uint8_t background);
inline void SetColors(ColorPair pair) { SetColors(pair.foreground, pair.background); }
