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

// Appended to out: the list's lines are made of many short fields.
static bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

static void AppendTerminalText(std::string& out, std::string_view cp437) {
  size_t at = 0;
  while (at < cp437.size()) {
    // Printable ASCII is the same in both, and most of every list.
    size_t run = at;
    while (run < cp437.size() && IsPrintableAscii(cp437[run])) ++run;
    out.append(cp437.substr(at, run - at));
    if (run == cp437.size()) return;
    auto byte = static_cast<uint8_t>(cp437[run]);
    at = run + 1;
    if (utf8Glyphs) {
      char glyph[4];
      out.append(glyph, static_cast<size_t>(Cp437ToUtf8(byte, glyph)));
    } else {
      out.push_back(Cp437ToAscii(byte));
    }
  }
}

std::string TerminalText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  AppendTerminalText(out, cp437);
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
static void AddColumn(std::string& line, std::string_view cp437, size_t width, bool last = false, bool cut = true) {
  if (cp437.size() > width && cut) {
    AppendTerminalText(line, cp437.substr(0, width - 1));
    line += CutMark();
  } else {
    AppendTerminalText(line, cp437);
  }
  if (last) return;
  size_t shown = std::min(cp437.size(), width);
  if (shown < width + 2) line.append(width + 2 - shown, ' ');
}

const std::string& ConferenceNameOf(const QwkControl& control, uint16_t number) {
  static const std::string none;
  for (const QwkConference& conference : control.conferences) {
    if (conference.number == number) return conference.name;
  }
  return none;
}

// Each column as wide as its longest field, at least as its heading.
static ListWidths LongestFields(const std::vector<QwkMessage>& messages, const QwkControl& control) {
  ListWidths widths{4, 2, 7};  // the headings
  for (const QwkMessage& message : messages) {
    widths.from = std::max(widths.from, message.fromName.size());
    widths.to = std::max(widths.to, message.toName.size());
    widths.subject = std::max(widths.subject, message.subject.size());
  }
  widths.showArea = !control.conferences.empty();
  if (widths.showArea) {
    widths.area = 4;
    for (const QwkConference& conference : control.conferences) widths.area = std::max(widths.area, conference.name.size());
  }
  return widths;
}

ListWidths WideListWidths(const std::vector<QwkMessage>& messages, const QwkControl& control) {
  ListWidths widths = LongestFields(messages, control);
  for (size_t* width : {&widths.from, &widths.to, &widths.subject}) *width = std::max(*width, fieldWidth);
  widths.whole = true;
  return widths;
}

// The columns that are always whole, with their blanks, and the blanks
// after From and To.
static size_t FixedColumns(const ListWidths& widths) {
  size_t fixed = conferenceWidth + gap + numberWidth + gap + gap;  // ... From and its blanks
  if (widths.showArea) fixed += gap;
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

ListWidths FitListWidths(const std::vector<QwkMessage>& messages, const QwkControl& control, size_t columns) {
  ListWidths widths = LongestFields(messages, control);
  for (size_t* width : {&widths.from, &widths.to, &widths.subject}) {
    *width = std::max(*width, narrowestField);
  }
  // The conference's name says what its number says: it is shown only in
  // the room the fields leave whole, cut to it, and gives way first.
  if (widths.showArea) {
    size_t fixed = FixedColumns(widths);
    size_t fields = widths.from + widths.to + widths.subject;
    if (columns >= fixed + fields + narrowestField) {
      widths.area = std::min(widths.area, columns - fixed - fields);
      return widths;
    }
    widths.showArea = false;
  }
  // Then the columns least needed to tell messages apart and name them.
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
  if (widths.showArea) AddColumn(line, "Area", widths.area);
  AddColumn(line, "Number", numberWidth);
  if (widths.showStatus) AddColumn(line, "St", statusWidth);
  if (widths.showDate) AddColumn(line, "Date", dateWidth);
  if (widths.showTime) AddColumn(line, "Time", timeWidth);
  AddColumn(line, "From", widths.from);
  if (widths.showTo) AddColumn(line, "To", widths.to);
  AddColumn(line, "Subject", widths.subject, true);
  return line;
}

std::string ListLine(const QwkMessage& message, const QwkControl& control, const ListWidths& widths) {
  std::string conference = std::to_string(message.conference);
  conference.insert(0, conferenceWidth - conference.size(), ' ');
  std::string status(1, static_cast<char>(message.status));
  if (message.readAsUtf8) status += 'u';
  if (message.charsetRule == CharsetRule::Label) status += 'l';
  if (IsDeleted(message)) status += status.size() == 2 ? "D" : " D";
  std::string line;
  line.reserve(128);
  AddColumn(line, conference, conferenceWidth);
  if (widths.showArea) AddColumn(line, ConferenceNameOf(control, message.conference), widths.area);
  AddColumn(line, message.number, numberWidth);
  if (widths.showStatus) AddColumn(line, status, statusWidth);
  if (widths.showDate) AddColumn(line, message.date, dateWidth);
  if (widths.showTime) AddColumn(line, message.time, timeWidth);
  AddColumn(line, message.fromName, widths.from, false, !widths.whole);
  if (widths.showTo) AddColumn(line, message.toName, widths.to, false, !widths.whole);
  AddColumn(line, message.subject, widths.subject, true, !widths.whole);
  return line;
}
