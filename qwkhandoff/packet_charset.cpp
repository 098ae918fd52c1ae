#include "qwkhandoff/packet_charset.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

// Through UTF-32 in two steps, so that a byte that is not text of the
// source set is told from a character that code page 437 lacks: iconv
// answers EILSEQ for both.
constexpr const char* unicode = "UTF-32LE";
constexpr const char* cp437 = "CP437";

std::string IconvNameOf(const std::string& charset) {
  const char* name = charset.c_str();
  if (strcasecmp(name, "cp437") == 0 || strcasecmp(name, "ibm437") == 0) return {};
  if (strcasecmp(name, "latin1") == 0 || strcasecmp(name, "latin-1") == 0) return "ISO-8859-1";
  if (strcasecmp(name, "utf-8") == 0 || strcasecmp(name, "utf8") == 0) return "UTF-8";
  return charset;
}

struct Converters {
  iconv_t toUnicode;
  iconv_t toCp437;
};

static bool OpenConverters(const std::string& charset, Converters& converters) {
  std::string source = IconvNameOf(charset);
  converters.toUnicode = iconv_open(unicode, source.c_str());
  if (converters.toUnicode == reinterpret_cast<iconv_t>(-1)) return false;
  converters.toCp437 = iconv_open(cp437, unicode);
  if (converters.toCp437 == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(converters.toUnicode);
    return false;
  }
  return true;
}

static void CloseConverters(Converters& converters) {
  iconv_close(converters.toUnicode);
  iconv_close(converters.toCp437);
}

bool CharsetIsKnown(const std::string& charset) {
  if (IconvNameOf(charset).empty()) return true;
  Converters converters{};
  if (!OpenConverters(charset, converters)) return false;
  CloseConverters(converters);
  return true;
}

// Converts all of in; on a character it cannot take, mark goes out (a '?'
// in the target's own form) and skip bytes of the input are passed over,
// counted in faults.
static std::string Convert(iconv_t converter, const std::string& in, size_t skip, std::string_view mark,
                           size_t& faults) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 4 + 16, '\0');
  char* from = const_cast<char*>(in.data());
  size_t fromLeft = in.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (fromLeft > 0) {
    if (iconv(converter, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: each byte makes at most four
    if (toLeft < mark.size()) break;
    for (char c : mark) *to++ = c;
    toLeft -= mark.size();
    ++faults;
    // EINVAL: the text ends inside a character; the rest is that one.
    size_t passed = errno == EINVAL ? fromLeft : std::min(skip, fromLeft);
    from += passed;
    fromLeft -= passed;
  }
  out.resize(out.size() - toLeft);
  return out;
}

static std::string ToCp437With(Converters& converters, const std::string& text, CharsetCounts& counts) {
  using namespace std::string_view_literals;
  std::string code = Convert(converters.toUnicode, text, 1, "?\0\0\0"sv, counts.invalid);
  return Convert(converters.toCp437, code, 4, "?"sv, counts.unmapped);
}

std::string ToCp437(const std::string& text, const std::string& charset, CharsetCounts& counts) {
  Converters converters{};
  if (IconvNameOf(charset).empty() || !OpenConverters(charset, converters)) return text;
  std::string converted = ToCp437With(converters, text, counts);
  CloseConverters(converters);
  return converted;
}

// ---- UTF-8 without being told

// A field of the packet's headers is this wide; a gateway may have cut a
// character in two at its end.
constexpr size_t headerFieldWidth = 25;

enum class Utf8Kind { Ascii, MultiByte, Neither };

// ASCII, most of any text, is passed eight bytes at a time.
static bool EightAscii(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return (word & 0x8080808080808080u) == 0;
}

// Whether text is all ASCII, the common case, looked at in loops as long
// as the text (so that they end where the processor foresaw): a text of a
// word or more a word at a time, its last word the one that ends it (over
// the one before), a shorter text a byte at a time.
static bool IsAscii(std::string_view text) {
  uint64_t tops = 0;
  if (text.size() < 8) {
    for (char c : text) tops |= static_cast<uint8_t>(c);
    return (tops & 0x80) == 0;
  }
  uint64_t word;
  for (size_t at = 0; at + 8 < text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    tops |= word;
  }
  std::memcpy(&word, text.data() + text.size() - 8, 8);
  return ((tops | word) & 0x8080808080808080u) == 0;
}

// A character cut at the end of a field is taken as UTF-8, but is not
// enough to tell UTF-8 by.
static Utf8Kind KindOf(std::string_view text, bool cutField) {
  if (IsAscii(text)) return Utf8Kind::Ascii;
  bool multiByte = false;
  size_t at = 0;
  while (at < text.size()) {
    while (at + 8 <= text.size() && EightAscii(text.data() + at)) at += 8;
    if (at == text.size()) break;
    auto lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                   : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) return Utf8Kind::Neither;
    for (size_t k = 1; k < length; ++k) {
      if (at + k == text.size()) return !cutField ? Utf8Kind::Neither : multiByte ? Utf8Kind::MultiByte : Utf8Kind::Ascii;
      auto next = static_cast<uint8_t>(text[at + k]);
      if ((next & 0xC0) != 0x80) return Utf8Kind::Neither;
      // The second byte rules out overlong forms, surrogates and what lies
      // past U+10FFFF.
      if (k == 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                     (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F))) {
        return Utf8Kind::Neither;
      }
    }
    multiByte = true;
    at += length;
  }
  return multiByte ? Utf8Kind::MultiByte : Utf8Kind::Ascii;
}

bool IsMultiByteUtf8(std::string_view text, bool cutField) { return KindOf(text, cutField) == Utf8Kind::MultiByte; }

// Whether the texts are all UTF-8; multiByte is set when one holds a
// character of more than one byte. cutFields: a text as long as a header
// field fills one.
static bool AllUtf8(std::span<const std::string_view> texts, bool cutFields, bool& multiByte) {
  for (std::string_view text : texts) {
    Utf8Kind kind = KindOf(text, cutFields && text.size() == headerFieldWidth);
    if (kind == Utf8Kind::Neither) return false;
    multiByte = multiByte || kind == Utf8Kind::MultiByte;
  }
  return true;
}

// Most messages: all ASCII, which holds no character of more than one
// byte. Told first, without what telling UTF-8 needs.
static bool IsAsciiMessage(const QwkMessage& message) {
  if (!IsAscii(message.toName) || !IsAscii(message.fromName) || !IsAscii(message.subject)) return false;
  for (const std::string& line : message.lines) {
    if (!IsAscii(line)) return false;
  }
  return true;
}

bool MessageIsUtf8(const QwkMessage& message) {
  if (IsAsciiMessage(message)) return false;
  bool multiByte = false;
  const std::string_view fields[] = {message.toName, message.fromName, message.subject};
  if (!AllUtf8(fields, true, multiByte)) return false;
  // A text line is no fixed field: it cannot have been cut.
  for (const std::string& line : message.lines) {
    Utf8Kind kind = KindOf(line, false);
    if (kind == Utf8Kind::Neither) return false;
    multiByte = multiByte || kind == Utf8Kind::MultiByte;
  }
  return multiByte;
}

bool ControlIsUtf8(const QwkControl& control) {
  bool multiByte = false;
  std::vector<std::string_view> texts = {control.bbsName, control.city, control.phone, control.sysop};
  for (const QwkConference& conference : control.conferences) texts.push_back(conference.name);
  return AllUtf8(texts, false, multiByte) && multiByte;
}

// The texts of CONTROL.DAT, the BBS ID left out.
static std::vector<std::string*> ControlTexts(QwkControl& control) {
  std::vector<std::string*> texts = {&control.bbsName, &control.city, &control.phone, &control.sysop};
  for (QwkConference& conference : control.conferences) texts.push_back(&conference.name);
  return texts;
}

static void ReadMessage(Converters& converters, QwkMessage& message) {
  CharsetCounts counts;
  message.toName = ToCp437With(converters, message.toName, counts);
  message.fromName = ToCp437With(converters, message.fromName, counts);
  message.subject = ToCp437With(converters, message.subject, counts);
  for (std::string& line : message.lines) line = ToCp437With(converters, line, counts);
  message.unmappedCharacters = counts.unmapped;
  message.invalidBytes = counts.invalid;
}

// The names BBS software writes in CHRS kludges that iconv spells
// otherwise; any other is tried as iconv's name.
static std::string LabelIconvName(const std::string& label) {
  static const char* const names[][2] = {
      {"CP437", ""},           {"IBMPC", ""},          {"IBM437", ""},         {"ASCII", ""},
      {"US-ASCII", ""},        {"LATIN-1", "ISO-8859-1"}, {"LATIN-2", "ISO-8859-2"}, {"LATIN-5", "ISO-8859-9"},
      {"LATIN-9", "ISO-8859-15"}, {"+7_FIDO", "CP866"}, {"MAC", "MACINTOSH"},   {"CP10000", "MACINTOSH"},
      {"UTF-8", "UTF-8"},      {"UTF8", "UTF-8"},
  };
  for (const auto& name : names) {
    if (strcasecmp(label.c_str(), name[0]) == 0) return name[1];
  }
  return label;
}

// The converters of each character set met, opened once for the packet.
struct CharsetConverters {
  std::vector<std::pair<std::string, Converters>> sets;
  ~CharsetConverters() {
    for (auto& set : sets) CloseConverters(set.second);
  }
  // Null for a set that cannot be opened.
  Converters* Of(const std::string& iconvName) {
    for (auto& set : sets) {
      if (set.first == iconvName) return &set.second;
    }
    Converters converters{};
    if (!OpenConverters(iconvName, converters)) return nullptr;
    sets.emplace_back(iconvName, converters);
    return &sets.back().second;
  }
};

MessageCharsets::MessageCharsets(const std::string& given) : charset(given), open(new CharsetConverters) {}
MessageCharsets::~MessageCharsets() = default;

void ReadMessageInCp437(MessageCharsets& charsets, QwkMessage& message) {
  CharsetConverters& open = *charsets.open;
  std::string iconvName;
  Converters* converters = nullptr;
  message.labelUnknown = false;
  if (!message.charsetLabel.empty()) {
    iconvName = LabelIconvName(message.charsetLabel);
    converters = iconvName.empty() ? nullptr : open.Of(iconvName);
    message.labelUnknown = !iconvName.empty() && converters == nullptr;
    if (!message.labelUnknown) {
      message.charsetRule = CharsetRule::Label;
      if (converters != nullptr) ReadMessage(*converters, message);
      return;
    }
  }
  if (!charsets.charset.empty()) {
    message.charsetRule = CharsetRule::Option;
    iconvName = IconvNameOf(charsets.charset);
    converters = iconvName.empty() ? nullptr : open.Of(iconvName);
    if (converters != nullptr) ReadMessage(*converters, message);
    return;
  }
  if (!MessageIsUtf8(message)) return;
  converters = open.Of("UTF-8");
  if (converters == nullptr) return;
  message.charsetRule = CharsetRule::Utf8Check;
  message.readAsUtf8 = true;
  ReadMessage(*converters, message);
}

void ReadMessagesInCp437(std::vector<QwkMessage>& messages, const std::string& charset) {
  MessageCharsets charsets(charset);
  for (QwkMessage& message : messages) ReadMessageInCp437(charsets, message);
}

CharsetCounts ReadControlInCp437(QwkControl& control, const std::string& charset) {
  CharsetCounts counts;
  bool told = !charset.empty();
  if (told ? IconvNameOf(charset).empty() : !ControlIsUtf8(control)) return counts;
  Converters converters{};
  if (!OpenConverters(told ? charset : "utf-8", converters)) return counts;
  for (std::string* text : ControlTexts(control)) *text = ToCp437With(converters, *text, counts);
  CloseConverters(converters);
  return counts;
}

std::string CharsetNameOf(const std::string& charset) { return charset.empty() ? "UTF-8" : charset; }
