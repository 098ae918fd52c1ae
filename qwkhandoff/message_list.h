// The list of a packet's messages, one line each, in the terminal's
// character set.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "qwkhandoff/qwk_packet.h"

// Whether the terminal takes UTF-8 (from the locale); else printable ASCII.
void ChooseTerminalCharset();
void UseUtf8Glyphs(bool utf8);

// Bytes of code page 437 as the terminal shows them: every byte a glyph, so
// that nothing of a packet rings, moves the cursor or breaks a line.
std::string TerminalText(std::string_view cp437);
// The same for text of CR LF lines (a hand-off file): each CR LF stays a
// line end, every other byte is its glyph.
std::string TerminalLines(std::string_view cp437);

// The widths of the three columns that may be shortened (the others are
// always whole), and the columns shown: in a narrow window the
// conference's name goes first, then Time, To, St and Date.
struct ListWidths {
  size_t from;
  size_t to;
  size_t subject;
  size_t area = 0;         // the conference's name, when CONTROL.DAT names any
  bool showArea = false;
  bool whole = false;      // --wide: a field longer than its column is not cut
  bool showTime = true;
  bool showTo = true;
  bool showStatus = true;
  bool showDate = true;
};

// The name CONTROL.DAT gives a conference; empty when it gives none.
const std::string& ConferenceNameOf(const QwkControl& control, uint16_t number);

// Every field whole (at least the QWK header's 25), every column shown.
ListWidths WideListWidths(const std::vector<QwkMessage>& messages, const QwkControl& control);
// Widths that make every line of the list at most columns wide (from 26
// columns on): each column as wide as its longest field, and the widest
// taken in first while the line is too long, down to a few characters
// each; when that is not enough, columns are left out: Time, To, St and
// Date. The conference's name is shown only in the room the fields leave
// whole (cut to it, down to a few characters).
ListWidths FitListWidths(const std::vector<QwkMessage>& messages, const QwkControl& control, size_t columns);
// The terminal's width when standard output is one, else 80.
size_t ListColumns();

std::string ListHeaderLine(const ListWidths& widths);
// A field longer than its column ends in a mark that it was cut. After the
// status, "u" marks a message read as UTF-8 without being told, "l" one
// read by its own character set label, and "D" one marked deleted.
std::string ListLine(const QwkMessage& message, const QwkControl& control, const ListWidths& widths);
