#include "zvconfig/list_text.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "doshost/text/cp437.h"

namespace {

constexpr const char* matchWords[] = {"n/a", "exact", "from-start", "partial"};
constexpr const char* typeWords[] = {"n/a", "archive", "divert", "delete", "personal", "archive/personal"};

iconv_t AsIconv(void* handle) { return static_cast<iconv_t>(handle); }
bool Opened(void* handle) { return handle != nullptr && AsIconv(handle) != reinterpret_cast<iconv_t>(-1); }

// Converts all of in with the converter; false when a character has no form.
bool Convert(void* converter, std::string_view in, std::string& out) {
  if (!Opened(converter)) return false;
  iconv(AsIconv(converter), nullptr, nullptr, nullptr, nullptr);
  out.assign(in.size() * 4 + 8, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  if (iconv(AsIconv(converter), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(AsIconv(converter), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - outLeft);
  return true;
}

void AppendEscape(std::string& out, uint8_t byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

// A text in double quotes: printable ASCII as it is, " and \ escaped,
// control bytes as \xNN, the rest the locale's form of its glyph (\xNN
// where the locale has none).
std::string QuotedText(std::string_view text, LocaleCharset& charset) {
  std::string out = "\"";
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, byte);
    } else {
      char glyph[4];
      std::string utf8(glyph, static_cast<size_t>(Cp437ToUtf8(byte, glyph)));
      std::string local;
      if (charset.utf8) {
        out += utf8;
      } else if (Convert(charset.toLocale, utf8, local)) {
        out += local;
      } else {
        AppendEscape(out, byte);
      }
    }
  }
  return out + "\"";
}

std::string WordOrNumber(uint8_t value, const char* const* words, size_t count) {
  return value < count ? words[value] : std::to_string(value);
}

std::string ConferencesWord(const FilterRecord& record) {
  int last = 0;
  for (int i = 1; i <= conferenceSlots; ++i)
    if (Conference(record, i) != -1) last = i;
  if (last == 0) return "none";
  std::string out;
  for (int i = 1; i <= last; ++i) {
    if (i > 1) out += ',';
    out += std::to_string(Conference(record, i));
  }
  return out;
}

// One UTF-8 character at text[at]: its code point and length, or false.
bool NextUtf8(std::string_view text, size_t at, char32_t& ch, size_t& length) {
  uint8_t b = static_cast<uint8_t>(text[at]);
  if (b < 0x80) {
    ch = b;
    length = 1;
    return true;
  }
  if (b < 0xC2 || b > 0xF4) return false;
  length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (at + length > text.size()) return false;
  ch = b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    ch = (ch << 6) | (next & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return ch >= least[length] && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

bool IsUtf8(std::string_view text) {
  char32_t ch;
  size_t length;
  for (size_t at = 0; at < text.size(); at += length)
    if (!NextUtf8(text, at, ch, length)) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field as the line gives it: its name and its value, with the code
// page 437 bytes of a text.
struct Field {
  std::string name;
  std::string value;
};

// Reads the fields of a UTF-8 line; false with fault at the first that is
// not name=value or name="text".
bool SplitFields(std::string_view line, std::vector<Field>& fields, std::string& fault) {
  size_t at = 0;
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) return true;
    size_t equals = line.find('=', at);
    size_t blank = line.find_first_of(" \t", at);
    if (equals == std::string_view::npos || (blank != std::string_view::npos && blank < equals)) {
      fault = "\"" + std::string(line.substr(at, blank == std::string_view::npos ? blank : blank - at)) +
              "\" is not name=value";
      return false;
    }
    Field field{std::string(line.substr(at, equals - at)), {}};
    at = equals + 1;
    if (at < line.size() && line[at] == '"') {
      ++at;
      bool closed = false;
      while (at < line.size()) {
        char c = line[at];
        if (c == '"') {
          closed = true;
          ++at;
          break;
        }
        if (c == '\\') {
          if (at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) {
            field.value += line[at + 1];
            at += 2;
            continue;
          }
          int high = at + 3 < line.size() && line[at + 1] == 'x' ? HexDigit(line[at + 2]) : -1;
          int low = high >= 0 ? HexDigit(line[at + 3]) : -1;
          if (low < 0) {
            fault = field.name + ": a \\ that is not \\\", \\\\ or \\x and two hexadecimal digits";
            return false;
          }
          field.value += static_cast<char>(high * 16 + low);
          at += 4;
          continue;
        }
        char32_t ch;
        size_t length;
        NextUtf8(line, at, ch, length);  // the line is UTF-8
        uint8_t byte;
        if (!UnicodeToCp437(ch, byte)) {
          fault = field.name + ": \"" + std::string(line.substr(at, length)) + "\" has no code page 437 form";
          return false;
        }
        field.value += static_cast<char>(byte);
        at += length;
      }
      if (!closed) {
        fault = field.name + ": the text has no closing \"";
        return false;
      }
      if (at < line.size() && line[at] != ' ' && line[at] != '\t') {
        fault = field.name + ": no blank after the closing \"";
        return false;
      }
    } else {
      size_t end = line.find_first_of(" \t", at);
      if (end == std::string_view::npos) end = line.size();
      field.value = std::string(line.substr(at, end - at));
      at = end;
    }
    fields.push_back(std::move(field));
  }
}

void Gather(CarriedValues& carried) {
  carried.gathered = true;
  if (carried.records == nullptr) return;
  for (const FilterRecord& r : *carried.records) {
    carried.keys.insert("to:" + std::string(Text(r.toName)));
    carried.keys.insert("from:" + std::string(Text(r.fromName)));
    carried.keys.insert("subject:" + std::string(Text(r.subject)));
    carried.keys.insert("packet:" + std::string(Text(r.packetName)));
    carried.keys.insert("type:" + std::to_string(r.action));
    carried.keys.insert("match:" + std::to_string(r.subjectMatch) + ":" + std::string(Text(r.subject)));
    for (int i = 1; i <= conferenceSlots; ++i) carried.keys.insert("conference:" + std::to_string(Conference(r, i)));
  }
}

// The bytes shown in a fault: printable ASCII, the rest as \xNN.
std::string Shown(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      AppendEscape(out, byte);
    }
  }
  return out + "\"";
}

// What the editor's field would refuse in value, or "".
std::string TextFault(std::string_view value, size_t width, bool capitals) {
  if (value.size() > width) return "is " + std::to_string(value.size()) + " characters, more than its " +
                                   std::to_string(width);
  for (char c : value) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20) return "holds a control character, which the editor cannot take";
    if (capitals && byte >= 'a' && byte <= 'z') return "has small letters; the editor keeps it in capitals";
  }
  return "";
}

template <size_t N>
bool TakeText(const std::string& name, const std::string& value, bool capitals, CarriedValues& carried,
              ShortString<N>& into, std::string& fault) {
  std::string why = TextFault(value, N, capitals);
  if (!why.empty() && (value.size() > N || !Carries(carried, name + ":" + value))) {
    fault = name + ": " + Shown(value) + " " + why;
    return false;
  }
  into.length = static_cast<uint8_t>(value.size());
  std::memcpy(into.chars, value.data(), value.size());
  return true;
}

// A word of the table, case aside, or a number the list carries.
bool TakeChoice(const std::string& name, const std::string& value, const char* const* words, size_t count,
                uint8_t& into, std::string& fault) {
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(value.c_str(), words[i]) == 0) {
      into = static_cast<uint8_t>(i);
      return true;
    }
  }
  std::string known;
  for (size_t i = 0; i < count; ++i) known += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + words[i];
  char* end = nullptr;
  long number = std::strtol(value.c_str(), &end, 10);
  if (!value.empty() && *end == '\0' && number >= 0 && number <= 255) {
    into = static_cast<uint8_t>(number);
    return true;  // judged against what the list carries by the caller
  }
  fault = name + ": " + Shown(value) + " is none of " + known;
  return false;
}

bool TakeConferences(const std::string& value, CarriedValues& carried, FilterRecord& record, std::string& fault) {
  for (int i = 1; i <= conferenceSlots; ++i) SetConference(record, i, -1);
  if (strcasecmp(value.c_str(), "none") == 0) return true;
  int entry = 0;
  size_t at = 0;
  for (;;) {
    size_t comma = value.find(',', at);
    std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (++entry > conferenceSlots) {
      fault = "conferences: more than " + std::to_string(conferenceSlots) + " entries";
      return false;
    }
    char* end = nullptr;
    long number = std::strtol(item.c_str(), &end, 10);
    bool isNumber = !item.empty() && *end == '\0' && item.find_first_of(" \t") == std::string::npos;
    // What F7 takes: three characters at most, -99 to 999.
    bool typed = isNumber && number >= -99 && number <= 999;
    if (!typed && !(isNumber && number >= -32768 && number <= 32767 &&
                    Carries(carried, "conference:" + std::to_string(number)))) {
      fault = "conferences: entry " + std::to_string(entry) + " " + Shown(item) +
              (isNumber ? " is outside -99 to 999" : " is no number");
      return false;
    }
    SetConference(record, entry, static_cast<int16_t>(number));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

}  // namespace

LocaleCharset OpenCharsetNamed(const std::string& codeset) {
  LocaleCharset charset;
  charset.codeset = codeset;
  charset.utf8 = strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
  if (!charset.utf8) {
    charset.toLocale = iconv_open(codeset.c_str(), "UTF-8");
    charset.fromLocale = iconv_open("UTF-8", codeset.c_str());
  }
  return charset;
}

LocaleCharset OpenLocaleCharset() {
  std::string before = std::setlocale(LC_CTYPE, nullptr);
  std::string codeset = "ANSI_X3.4-1968";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* named = nl_langinfo(CODESET);
    if (named != nullptr && *named != '\0') codeset = named;
  }
  std::setlocale(LC_CTYPE, before.c_str());
  return OpenCharsetNamed(codeset);
}

void CloseLocaleCharset(LocaleCharset& charset) {
  if (Opened(charset.toLocale)) iconv_close(AsIconv(charset.toLocale));
  if (Opened(charset.fromLocale)) iconv_close(AsIconv(charset.fromLocale));
  charset.toLocale = charset.fromLocale = nullptr;
}

std::string ListTextHead() {
  return "# ZV2.CFG as text, one filter a line (zvconfig --dump; zvconfig --load puts it back).\n"
         "# to, from, subject, packet: texts in quotes, \\\" \\\\ and \\xNN for a byte;\n"
         "#   to, from and packet in capitals, packet at most 9 characters, the others 25.\n"
         "# match: n/a (subject \"*\"), exact, from-start or partial.\n"
         "# type: archive, divert, delete, personal or archive/personal.\n"
         "# conferences: up to ten numbers, -99 to 999, with commas (-1 an empty entry), or none.\n";
}

std::string FilterLine(const FilterRecord& r, LocaleCharset& charset) {
  return "to=" + QuotedText(Text(r.toName), charset) + " from=" + QuotedText(Text(r.fromName), charset) +
         " subject=" + QuotedText(Text(r.subject), charset) +
         " match=" + WordOrNumber(r.subjectMatch, matchWords, std::size(matchWords)) +
         " packet=" + QuotedText(Text(r.packetName), charset) +
         " type=" + WordOrNumber(r.action, typeWords, std::size(typeWords)) +
         " conferences=" + ConferencesWord(r) + "\n";
}

bool Carries(CarriedValues& carried, const std::string& key) {
  if (!carried.gathered) Gather(carried);
  return carried.keys.count(key) != 0;
}

LineKind ReadFilterLine(std::string_view line, LocaleCharset& charset, CarriedValues& carried,
                        FilterRecord& record, std::string& fault) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return LineKind::Nothing;
  std::string utf8(line);
  if (!IsUtf8(utf8) && (charset.utf8 || !Convert(charset.fromLocale, line, utf8))) {
    fault = charset.utf8 ? "not UTF-8 text" : "neither UTF-8 nor " + charset.codeset + " text";
    return LineKind::Wrong;
  }
  std::vector<Field> fields;
  if (!SplitFields(utf8, fields, fault)) return LineKind::Wrong;
  // Every fault of the line is named, "; " between them.
  std::vector<std::string> faults;
  auto found = [&](std::string what) { faults.push_back(std::move(what)); };
  const char* names[] = {"to", "from", "subject", "match", "packet", "type", "conferences"};
  const Field* byName[std::size(names)] = {};
  for (const Field& field : fields) {
    size_t i = 0;
    while (i < std::size(names) && field.name != names[i]) ++i;
    if (i == std::size(names)) {
      found("\"" + field.name + "\" is no field (to, from, subject, match, packet, type, conferences)");
    } else if (byName[i] != nullptr) {
      found(field.name + " is given twice");
    } else {
      byName[i] = &field;
    }
  }
  for (size_t i = 0; i < std::size(names); ++i)
    if (byName[i] == nullptr) found(std::string("no ") + names[i] + " field");
  record = FilterRecord{};
  std::string why;
  auto take = [&](bool ok) {
    if (!ok) found(why);
    return ok;
  };
  if (byName[0] != nullptr) take(TakeText("to", byName[0]->value, true, carried, record.toName, why));
  if (byName[1] != nullptr) take(TakeText("from", byName[1]->value, true, carried, record.fromName, why));
  bool subjectRead = byName[2] != nullptr && take(TakeText("subject", byName[2]->value, false, carried, record.subject, why));
  bool matchRead = byName[3] != nullptr &&
                   take(TakeChoice("match", byName[3]->value, matchWords, std::size(matchWords), record.subjectMatch, why));
  if (byName[4] != nullptr) take(TakeText("packet", byName[4]->value, true, carried, record.packetName, why));
  bool typeRead = byName[5] != nullptr &&
                  take(TakeChoice("type", byName[5]->value, typeWords, std::size(typeWords), record.action, why));
  if (byName[6] != nullptr) take(TakeConferences(byName[6]->value, carried, record, why));
  // The editor keeps n/a for the subject "*" and a match mode for any other,
  // and picks the types 1 to 5 only; anything else only as the list has it.
  bool star = IsText(record.subject, "*");
  bool matchFits = star ? record.subjectMatch == MatchNotApplicable
                        : record.subjectMatch >= Exact && record.subjectMatch <= Partial;
  if (subjectRead && matchRead && !matchFits &&
      !Carries(carried, "match:" + std::to_string(record.subjectMatch) + ":" + std::string(Text(record.subject))))
    found(star ? "match: the subject \"*\" takes n/a" : "match: a subject other than \"*\" takes exact, from-start or partial");
  if (typeRead && (record.action < Archive || record.action > ArchivePersonal) &&
      !Carries(carried, "type:" + std::to_string(record.action)))
    found("type: " + WordOrNumber(record.action, typeWords, std::size(typeWords)) +
          " is not one the editor picks (archive, divert, delete, personal, archive/personal)");
  if (!faults.empty()) {
    fault.clear();
    for (const std::string& one : faults) {
      if (!fault.empty()) fault += "; ";
      fault += one;
    }
    return LineKind::Wrong;
  }
  return LineKind::Filter;
}
