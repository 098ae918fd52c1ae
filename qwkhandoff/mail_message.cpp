#include "qwkhandoff/mail_message.h"

#include <cstdio>

#include "doshost/text/cp437.h"

static bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

static std::string Hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Built by appending: GCC 12 warns falsely on "..." + a temporary.
std::string MessageIdOf(uint64_t blockHash) {
  std::string id = "<";
  id += Hex16(blockHash);
  id += "@zelvane.invalid>";
  return id;
}

// A number as digits without leading zeros, so "0042" names message 42.
static std::string_view Number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return text;
  size_t first = text.find_first_not_of('0');
  return first == std::string_view::npos ? text.substr(text.size() - 1) : text.substr(first);
}

uint64_t MessageKeyOf(std::string_view conference, std::string_view number) {
  uint64_t hash = 14695981039346656037u;
  auto add = [&hash](std::string_view text) {
    for (char c : text) {
      hash ^= static_cast<uint8_t>(c);
      hash *= 1099511628211u;
    }
  };
  add(Number(conference));
  add("/");
  add(Number(number));
  return hash;
}

// Letters and digits, in lower case, every other run as one separator.
static std::string Token(std::string_view text, char separator) {
  std::string token;
  for (char c : text) {
    if (IsAsciiLetterOrDigit(c)) {
      token += Lower(c);
    } else if (!token.empty() && token.back() != separator) {
      token += separator;
    }
  }
  while (!token.empty() && token.back() == separator) token.pop_back();
  return token;
}

std::string DomainOfArchive(std::string_view archivePath) {
  size_t slash = archivePath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? archivePath : archivePath.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string domain = Token(name, '-');
  return (domain.empty() ? std::string("archive") : domain) + ".invalid";
}

std::string Utf8OfCp437(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
      utf8 += c;
    } else {
      char glyph[4];
      utf8.append(glyph, static_cast<size_t>(Cp437ToUtf8(byte, glyph)));
    }
  }
  return utf8;
}

static bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return text.find("=?") == std::string_view::npos;
}

static std::string Base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[group & 63] : '=';
  }
  return out;
}

// Encoded words of at most 45 bytes of text each (72 characters), never
// splitting a character, one a line.
std::string EncodedText(std::string_view utf8) {
  if (IsPlainAscii(utf8)) return std::string(utf8);
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = std::min(utf8.size(), at + 45);
    while (end < utf8.size() && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?";
    out += Base64(utf8.substr(at, end - at));
    out += "?=";
    at = end;
  }
  return out;
}

static bool TwoDigits(std::string_view text, size_t at, int& value) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

struct PostedTime {
  int year, month, day, hour, minute;
};

// QWK dates have two digits of the year: 80 to 99 are 1980 to 1999.
static bool ReadPosted(std::string_view date, std::string_view time, PostedTime& posted) {
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int yy;
  if (date.size() != 8 || date[2] != '-' || date[5] != '-' || time.size() != 5 || time[2] != ':') return false;
  if (!TwoDigits(date, 0, posted.month) || !TwoDigits(date, 3, posted.day) || !TwoDigits(date, 6, yy) ||
      !TwoDigits(time, 0, posted.hour) || !TwoDigits(time, 3, posted.minute)) {
    return false;
  }
  posted.year = yy >= 80 ? 1900 + yy : 2000 + yy;
  bool leap = posted.year % 4 == 0 && (posted.year % 100 != 0 || posted.year % 400 == 0);
  if (posted.month < 1 || posted.month > 12 || posted.day < 1 || posted.day > monthDays[posted.month - 1]) return false;
  if (posted.month == 2 && posted.day == 29 && !leap) return false;
  return posted.hour < 24 && posted.minute < 60;
}

// 0 for Sunday (days from 1970-01-01, a Thursday, by the civil calendar).
static int WeekDay(const PostedTime& posted) {
  int y = posted.year - (posted.month <= 2 ? 1 : 0);
  int era = y / 400;
  int yearOfEra = y - era * 400;
  int monthFromMarch = posted.month + (posted.month > 2 ? -3 : 9);
  int dayOfYear = (153 * monthFromMarch + 2) / 5 + posted.day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  long days = static_cast<long>(era) * 146097 + dayOfEra - 719468;
  return static_cast<int>(((days % 7) + 11) % 7);
}

static const char* const weekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string MailDateOf(std::string_view date, std::string_view time) {
  PostedTime posted;
  if (!ReadPosted(date, time, posted)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:00 -0000", weekDays[WeekDay(posted)], posted.day,
                months[posted.month - 1], posted.year, posted.hour, posted.minute);
  return text;
}

// A name that is itself an address, as a gateway from Internet mail
// leaves it: a dot-atom, '@', a dot-atom with a dot.
static bool IsAddress(std::string_view name) {
  size_t at = name.find('@');
  if (at == std::string_view::npos || at == 0 || name.find('@', at + 1) != std::string_view::npos) return false;
  auto dotAtom = [](std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) return false;
    for (char c : text) {
      if (!IsAsciiLetterOrDigit(c) && std::string_view(".!#$%&'*+-/=?^_`{|}~").find(c) == std::string_view::npos) {
        return false;
      }
    }
    return true;
  };
  std::string_view domain = name.substr(at + 1);
  return dotAtom(name.substr(0, at)) && dotAtom(domain) && domain.find('.') != std::string_view::npos;
}

static std::string AddressOf(std::string_view name, const MailContext& context) {
  if (IsAddress(name)) return std::string(name);
  std::string local = Token(name, '.');
  return (local.empty() ? std::string("unknown") : local) + "@" + context.domain;
}

// "ANN SMITH" <ann.smith@domain>: the name as a quoted string, or encoded
// words when it is not ASCII; a name that is an address as it stands.
static std::string Mailbox(const std::string& name, const MailContext& context) {
  std::string utf8 = Utf8OfCp437(name);
  std::string address = "<";
  address += AddressOf(name, context);
  address += ">";
  if (utf8.empty() || IsAddress(name)) return address;
  if (!IsPlainAscii(utf8)) return EncodedText(utf8) + " " + address;
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" " + address;
}

static void AddField(std::string& out, std::string_view name, const std::string& value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out += '\n';
}

std::string MailHeaderOf(const ReadBlock& block, uint64_t blockHash, const MailContext& context) {
  std::string out;
  AddField(out, "From", Mailbox(block.fromUser, context));
  AddField(out, "To", Mailbox(block.toUser, context));
  AddField(out, "Subject", EncodedText(Utf8OfCp437(block.subjectLine)));
  std::string date = MailDateOf(block.postedDate, block.postedTime);
  if (!date.empty()) AddField(out, "Date", date);
  AddField(out, "Message-ID", MessageIdOf(blockHash));
  if (!context.inReplyTo.empty()) AddField(out, "In-Reply-To", context.inReplyTo);
  AddField(out, "MIME-Version", "1.0");
  AddField(out, "Content-Type", "text/plain; charset=UTF-8");
  AddField(out, "Content-Transfer-Encoding", "8bit");
  AddField(out, "X-Zelvane-Conference", EncodedText(Utf8OfCp437(block.conference)));
  AddField(out, "X-Zelvane-Number", EncodedText(Utf8OfCp437(block.messageNumber)));
  AddField(out, "X-Zelvane-Save-Type", EncodedText(Utf8OfCp437(block.saveType)));
  out += '\n';
  return out;
}

static bool IsFromLine(std::string_view line) {
  size_t quotes = line.find_first_not_of('>');
  return quotes != std::string_view::npos && line.substr(quotes).starts_with("From ");
}

void AppendMailBody(std::string& out, const ReadBlock& block, bool mboxrd) {
  for (const std::string& line : block.text) {
    // Judged as written: a NUL becomes a blank.
    std::string utf8 = Utf8OfCp437(line);
    if (mboxrd && IsFromLine(utf8)) out += '>';
    out += utf8;
    out += '\n';
  }
}

std::string MboxFromLine(const ReadBlock& block, const MailContext& context) {
  PostedTime posted{1970, 1, 1, 0, 0};
  if (!ReadPosted(block.postedDate, block.postedTime, posted)) posted = PostedTime{1970, 1, 1, 0, 0};
  char date[40];
  std::snprintf(date, sizeof date, "%s %s %2d %02d:%02d:00 %d", weekDays[WeekDay(posted)], months[posted.month - 1],
                posted.day, posted.hour, posted.minute, posted.year);
  std::string line = "From ";
  line += AddressOf(block.fromUser, context);
  line += " ";
  line += date;
  line += "\n";
  return line;
}
