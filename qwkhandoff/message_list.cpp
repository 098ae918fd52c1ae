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

std::string TerminalLines(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (size_t at = 0; at < cp437.size();) {
    size_t end = cp437.find("\r\n", at);
    if (end == std::string_view::npos) end = cp437.size();
    out += TerminalText(cp437.substr(at, end - at));
    if (end == cp437.size()) break;
    out += "\r\n";
    at = end + 2;
  }
  return out;
}

constexpr size_t fieldWidth = 25;
// Each column but the last (Subject) is followed by two blanks.
constexpr size_t gap = 2;
constexpr size_t conferenceWidth = 5, numberWidth = 7, statusWidth = 3, dateWidth = 8, timeWidth = 5;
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

// The columns that are always whole, with their blanks, and the blanks
// after From and To.
static size_t FixedColumns(const ListWidths& widths) {
  size_t fixed = conferenceWidth + gap + numberWidth + gap + gap;  // ... From and its blanks
  if (widths.showStatus) fixed += statusWidth + gap;
  if (widths.showDate) fixed += dateWidth + gap;
  if (widths.showTime) fixed += timeWidth + gap;
  if (widths.showTo) fixed += gap;
  return fixed;
}

// Takes in the widest shown field, a character at a time, until the fields
// fit room or are all as narrow as they go; whether they fit.
static bool Shrink(ListWidths& widths, size_t room) {
  std::vector<size_t*> fields = {&widths.from, &widths.subject};
  if (widths.showTo) fields.push_back(&widths.to);
  for (;;) {
    size_t sum = 0;
    size_t* widest = fields[0];
    for (size_t* width : fields) {
      sum += *width;
      if (*width > *widest) widest = width;
    }
    if (sum <= room) return true;
    if (*widest <= narrowestField) return false;
    --*widest;
  }
}

ListWidths FitListWidths(const std::vector<QwkMessage>& messages, size_t columns) {
  ListWidths widths{4, 2, 7};  // the headings
  for (const QwkMessage& message : messages) {
    widths.from = std::max(widths.from, message.fromName.size());
    widths.to = std::max(widths.to, message.toName.size());
    widths.subject = std::max(widths.subject, message.subject.size());
  }
  for (size_t* width : {&widths.from, &widths.to, &widths.subject}) {
    *width = std::min(std::max(*width, narrowestField), fieldWidth);
  }
  // The columns least needed to tell messages apart and name them go first.
  bool ListWidths::*leftOut[] = {&ListWidths::showTime, &ListWidths::showTo, &ListWidths::showStatus,
                                 &ListWidths::showDate};
  for (size_t dropped = 0;; ++dropped) {
    ListWidths tried = widths;
    for (size_t i = 0; i < dropped; ++i) tried.*leftOut[i] = false;
    size_t fixed = FixedColumns(tried);
    bool fits = Shrink(tried, columns > fixed ? columns - fixed : 0);
    if (fits || dropped == std::size(leftOut)) return tried;
  }
}

size_t ListColumns() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return defaultColumns;
}

std::string ListHeaderLine(const ListWidths& widths) {
  std::string line;
  AddColumn(line, " Conf", conferenceWidth);
  AddColumn(line, "Number", numberWidth);
  if (widths.showStatus) AddColumn(line, "St", statusWidth);
  if (widths.showDate) AddColumn(line, "Date", dateWidth);
  if (widths.showTime) AddColumn(line, "Time", timeWidth);
  AddColumn(line, "From", widths.from);
  if (widths.showTo) AddColumn(line, "To", widths.to);
  AddColumn(line, "Subject", widths.subject, true);
  return line;
}

std::string ListLine(const QwkMessage& message, const ListWidths& widths) {
  std::string conference = std::to_string(message.conference);
  conference.insert(0, conferenceWidth - conference.size(), ' ');
  std::string status(1, static_cast<char>(message.status));
  if (message.readAsUtf8) status += 'u';
  if (IsDeleted(message)) status += message.readAsUtf8 ? "D" : " D";
  std::string line;
  AddColumn(line, conference, conferenceWidth);
  AddColumn(line, message.number, numberWidth);
  if (widths.showStatus) AddColumn(line, status, statusWidth);
  if (widths.showDate) AddColumn(line, message.date, dateWidth);
  if (widths.showTime) AddColumn(line, message.time, timeWidth);
  AddColumn(line, message.fromName, widths.from);
  if (widths.showTo) AddColumn(line, message.toName, widths.to);
  AddColumn(line, message.subject, widths.subject, true);
  return line;
}
