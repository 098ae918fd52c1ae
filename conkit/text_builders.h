// Texts built from others: upper-cased, a character repeated, blanks.
#pragma once
#include <cstdint>
#include <string_view>

#include "doshost/text/short_string.h"

// Letters a to z become A to Z; nothing else changes.
String255 UpperCase(std::string_view text);
String255 Replicate(uint8_t ch, uint8_t count);
String255 Spaces(uint8_t count);
