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

// Written straight into room made for it: a list is made of many short
// fields, most of them printable ASCII, which is the same in both.
static bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// The bytes of a word that are no printable ASCII, each as its top bit,
// all at once: a byte's top bit is set when it is 0x80 or more, when it is
// 0x7F (its low seven bits plus 1), or when it is below 0x20 (its low seven
// bits plus 0x60, which then stay below 0x80, inverted). No sum carries
// into the next byte.
static uint64_t UnprintableBytes(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101u, lowSeven = 0x7F7F7F7F7F7F7F7Fu, tops = 0x8080808080808080u;
  uint64_t low = word & lowSeven;
  return (word | (low + ones) | ~(low + 0x60 * ones)) & tops;
}

// Copies text, the common case of printable ASCII, without looking at what
// a byte is before it is copied: a text of a word or more a word at a
// time, its last word the one that ends it (over the one before), a
// shorter text a byte at a time. The loops run as long as the text, so
// that they end where the processor foresaw. Whether all was printable.
static bool CopyPrintableAscii(char* out, std::string_view text) {
  const char* in = text.data();
  size_t size = text.size();
  uint64_t unprintable = 0;
  if (size < 8) {
    for (size_t at = 0; at < size; ++at) {
      out[at] = in[at];
      unprintable |= !IsPrintableAscii(in[at]);
    }
    return unprintable == 0;
  }
  uint64_t word;
  for (size_t at = 0; at + 8 < size; at += 8) {
    std::memcpy(&word, in + at, 8);
    std::memcpy(out + at, &word, 8);
    unprintable |= UnprintableBytes(word);
  }
  std::memcpy(&word, in + size - 8, 8);
  std::memcpy(out + size - 8, &word, 8);
  return (unprintable | UnprintableBytes(word)) == 0;
}

// The most a byte becomes: a glyph of UTF-8.
constexpr size_t glyphRoom = 3;

// Into room for glyphRoom bytes a byte; the end of what was written.
// Inline, as PutColumn: at -O2 GCC takes them in only when asked, and a
// list calls them for every column of every message.
static inline char* PutTerminalText(char* out, std::string_view cp437) {
  if (CopyPrintableAscii(out, cp437)) return out + cp437.size();
  for (char c : cp437) {
    auto byte = static_cast<uint8_t>(c);
    if (IsPrintableAscii(c)) {
      *out++ = c;
    } else if (utf8Glyphs) {
      out += Cp437ToUtf8(byte, out);
    } else {
      *out++ = Cp437ToAscii(byte);
    }
  }
  return out;
}

static void AppendTerminalText(std::string& out, std::string_view cp437) {
  size_t start = out.size();
  out.resize(start + cp437.size() * glyphRoom);
  out.resize(static_cast<size_t>(PutTerminalText(out.data() + start, cp437) - out.data()));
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
static std::string_view CutMark() { return utf8Glyphs ? "\u2026" : "~"; }

// The blanks after a column are written a word at a time, the last word
// into room after them.
constexpr size_t wordRoom = 8;

// What a column may take: its text's glyphs or its width in blanks, the
// cut mark, the blanks after it and a word more.
static size_t ColumnRoom(std::string_view cp437, size_t width) {
  return std::max(cp437.size(), width) * glyphRoom + glyphRoom + gap + wordRoom;
}

// The conference number as five digits at most; every other column as wide
// as its field, a glyph a byte. Into room of ColumnRoom; the end of it.
static inline char* PutColumn(char* out, std::string_view cp437, size_t width, bool last = false, bool cut = true) {
  if (cp437.size() > width && cut) {
    out = PutTerminalText(out, cp437.substr(0, width - 1));
    std::string_view mark = CutMark();
    std::memcpy(out, mark.data(), mark.size());
    out += mark.size();
  } else {
    out = PutTerminalText(out, cp437);
  }
  if (last) return out;
  char* end = out + (width + 2 - std::min(cp437.size(), width));
  for (; out < end; out += 8) std::memcpy(out, "        ", 8);
  return end;
}

static void AddColumn(std::string& line, std::string_view cp437, size_t width, bool last = false, bool cut = true) {
  size_t start = line.size();
  line.resize(start + ColumnRoom(cp437, width));
  line.resize(static_cast<size_t>(PutColumn(line.data() + start, cp437, width, last, cut) - line.data()));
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

// Enough for every column, shown or not, as long as its text and its width
// together (the conference and status are at most five bytes).
size_t ListLineRoom(const QwkMessage& message, const QwkControl& control, const ListWidths& widths) {
  size_t texts = 5 + 5 + ConferenceNameOf(control, message.conference).size() + message.number.size() +
                 message.date.size() + message.time.size() + message.fromName.size() + message.toName.size() +
                 message.subject.size();
  size_t columns = conferenceWidth + widths.area + numberWidth + statusWidth + dateWidth + timeWidth + widths.from +
                   widths.to + widths.subject;
  constexpr size_t count = 9;
  return (texts + columns) * glyphRoom + count * (glyphRoom + gap + wordRoom);
}

char* PutListLine(char* out, const QwkMessage& message, const QwkControl& control, const ListWidths& widths) {
  // The conference's column is digits and blanks, written as they are: as
  // a word, its five characters, the two blanks after them and one that
  // the next column writes over.
  char conference[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  size_t digit = conferenceWidth;
  for (unsigned n = message.conference; digit == conferenceWidth || n > 0; n /= 10) {
    conference[--digit] = static_cast<char>('0' + n % 10);
  }
  std::memcpy(out, conference, sizeof conference);
  out += conferenceWidth + gap;
  // A word long, as PutTerminalText looks at a word at a time (the
  // compiler cannot tell that it never does for text this short).
  char status[8] = {static_cast<char>(message.status)};
  size_t statusSize = 1;
  if (message.readAsUtf8) status[statusSize++] = 'u';
  if (message.charsetRule == CharsetRule::Label) status[statusSize++] = 'l';
  if (IsDeleted(message)) {
    if (statusSize != 2) status[statusSize++] = ' ';
    status[statusSize++] = 'D';
  }
  if (widths.showArea) out = PutColumn(out, ConferenceNameOf(control, message.conference), widths.area);
  out = PutColumn(out, message.number, numberWidth);
  if (widths.showStatus) out = PutColumn(out, std::string_view(status, statusSize), statusWidth);
  if (widths.showDate) out = PutColumn(out, message.date, dateWidth);
  if (widths.showTime) out = PutColumn(out, message.time, timeWidth);
  out = PutColumn(out, message.fromName, widths.from, false, !widths.whole);
  if (widths.showTo) out = PutColumn(out, message.toName, widths.to, false, !widths.whole);
  return PutColumn(out, message.subject, widths.subject, true, !widths.whole);
}

std::string ListLine(const QwkMessage& message, const QwkControl& control, const ListWidths& widths) {
  std::string line(ListLineRoom(message, control, widths), '\0');
  line.resize(static_cast<size_t>(PutListLine(line.data(), message, control, widths) - line.data()));
  return line;
}
