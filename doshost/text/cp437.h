// Code page 437: the PC character set, as Unicode and back.
#pragma once
#include <cstdint>

// The glyph of a byte, 0x00-0x1F and 0x7F included (0x00 is shown as a blank).
char32_t Cp437ToUnicode(uint8_t byte);
// The byte whose glyph is ch; false when code page 437 has none.
bool UnicodeToCp437(char32_t ch, uint8_t& byte);
// A printable ASCII stand-in for terminals without UTF-8 (box lines as - | +).
char Cp437ToAscii(uint8_t byte);
// Appends the UTF-8 form of the glyph of byte to out; returns bytes written (1..3).
int Cp437ToUtf8(uint8_t byte, char* out);
