#include "qwkhandoff/message_list.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "doshost/text/cp437.h"

static bool utf8Glyphs = false;

void ChooseTerminalCharset() {
  std::setlocale(LC_CTYPE, "");
  utf8Glyphs = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void UseUtf8Glyphs(bool utf8) { utf8Glyphs = utf8; }

std::string TerminalText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto byte = static_cast<uint8_t>(c);
    if (utf8Glyphs) {
      char glyph[4];
      out.append(glyph, static_cast<size_t>(Cp437ToUtf8(byte, glyph)));
    } else {
      out.push_back(Cp437ToAscii(byte));
    }
  }
  return out;
}

// Column widths in characters: the QWK field widths, the conference number
// as five digits at most.
static void AddColumn(std::string& line, std::string_view cp437, size_t width, bool last = false) {
  line += TerminalText(cp437);
  if (last) return;
  for (size_t n = cp437.size(); n < width + 2; ++n) line.push_back(' ');
}

std::string ListHeaderLine() {
  std::string line;
  AddColumn(line, " Conf", 5);
  AddColumn(line, "Number", 7);
  AddColumn(line, "St", 3);
  AddColumn(line, "Date", 8);
  AddColumn(line, "Time", 5);
  AddColumn(line, "From", 25);
  AddColumn(line, "To", 25);
  AddColumn(line, "Subject", 25, true);
  return line;
}

std::string ListLine(const QwkMessage& message) {
  std::string conference = std::to_string(message.conference);
  conference.insert(0, 5 - conference.size(), ' ');
  std::string status(1, static_cast<char>(message.status));
  if (IsDeleted(message)) status += " D";
  std::string line;
  AddColumn(line, conference, 5);
  AddColumn(line, message.number, 7);
  AddColumn(line, status, 3);
  AddColumn(line, message.date, 8);
  AddColumn(line, message.time, 5);
  AddColumn(line, message.fromName, 25);
  AddColumn(line, message.toName, 25);
  AddColumn(line, message.subject, 25, true);
  return line;
}
