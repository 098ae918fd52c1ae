#include "qwkhandoff/message_list.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

constexpr size_t fieldWidth = 25;
// Conf, Number, St, Date and Time, each with the two blanks after it, and
// the blanks after From and To.
constexpr size_t fixedColumns = 7 + 9 + 5 + 10 + 7 + 2 + 2;
constexpr size_t narrowestField = 4;
constexpr size_t defaultColumns = 80;

// One glyph; where the terminal has only ASCII, a tilde.
static std::string CutMark() { return utf8Glyphs ? "\u2026" : "~"; }

// The conference number as five digits at most; every other column as wide
// as its field, a glyph a byte.
static void AddColumn(std::string& line, std::string_view cp437, size_t width, bool last = false) {
  if (cp437.size() > width) {
    line += TerminalText(cp437.substr(0, width - 1)) + CutMark();
  } else {
    line += TerminalText(cp437);
  }
  if (last) return;
  for (size_t n = std::min(cp437.size(), width); n < width + 2; ++n) line.push_back(' ');
}

ListWidths WideListWidths() { return ListWidths{fieldWidth, fieldWidth, fieldWidth}; }

ListWidths FitListWidths(const std::vector<QwkMessage>& messages, size_t columns) {
  ListWidths widths{4, 2, 7};  // the headings
  for (const QwkMessage& message : messages) {
    widths.from = std::max(widths.from, message.fromName.size());
    widths.to = std::max(widths.to, message.toName.size());
    widths.subject = std::max(widths.subject, message.subject.size());
  }
  size_t* fields[] = {&widths.from, &widths.to, &widths.subject};
  for (size_t* width : fields) *width = std::min(std::max(*width, narrowestField), fieldWidth);
  size_t room = columns > fixedColumns ? columns - fixedColumns : 0;
  while (widths.from + widths.to + widths.subject > room) {
    size_t* widest = fields[0];
    for (size_t* width : fields) {
      if (*width > *widest) widest = width;
    }
    if (*widest <= narrowestField) break;
    --*widest;
  }
  return widths;
}

size_t ListColumns() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return defaultColumns;
}

std::string ListHeaderLine(const ListWidths& widths) {
  std::string line;
  AddColumn(line, " Conf", 5);
  AddColumn(line, "Number", 7);
  AddColumn(line, "St", 3);
  AddColumn(line, "Date", 8);
  AddColumn(line, "Time", 5);
  AddColumn(line, "From", widths.from);
  AddColumn(line, "To", widths.to);
  AddColumn(line, "Subject", widths.subject, true);
  return line;
}

std::string ListLine(const QwkMessage& message, const ListWidths& widths) {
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
  AddColumn(line, message.fromName, widths.from);
  AddColumn(line, message.toName, widths.to);
  AddColumn(line, message.subject, widths.subject, true);
  return line;
}
