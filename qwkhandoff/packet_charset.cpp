#include "qwkhandoff/packet_charset.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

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

CharsetCounts ConvertMessagesToCp437(std::vector<QwkMessage>& messages, const std::string& charset) {
  CharsetCounts counts;
  Converters converters{};
  if (IconvNameOf(charset).empty() || !OpenConverters(charset, converters)) return counts;
  for (QwkMessage& message : messages) {
    message.toName = ToCp437With(converters, message.toName, counts);
    message.fromName = ToCp437With(converters, message.fromName, counts);
    message.subject = ToCp437With(converters, message.subject, counts);
    for (std::string& line : message.lines) line = ToCp437With(converters, line, counts);
  }
  CloseConverters(converters);
  return counts;
}
