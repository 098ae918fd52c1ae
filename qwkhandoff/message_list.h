// The list of a packet's messages, one line each, in the terminal's
// character set.
#pragma once
#include <string>
#include <string_view>

#include "qwkhandoff/qwk_packet.h"

// Whether the terminal takes UTF-8 (from the locale); else printable ASCII.
void ChooseTerminalCharset();
void UseUtf8Glyphs(bool utf8);

// Bytes of code page 437 as the terminal shows them: every byte a glyph, so
// that nothing of a packet rings, moves the cursor or breaks a line.
std::string TerminalText(std::string_view cp437);

std::string ListHeaderLine();
std::string ListLine(const QwkMessage& message);
