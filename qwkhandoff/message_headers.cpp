#include "qwkhandoff/message_headers.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "doshost/text/ascii.h"

static std::string Trimmed(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(start, end - start));
}

static bool IsHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

static void SetKey(HeaderSection& section, const std::string& key, const std::string& value) {
  const char* k = key.c_str();
  if (strcasecmp(k, "Utf8") == 0) {
    section.hasUtf8 = true;
    section.utf8 = strcasecmp(value.c_str(), "true") == 0 || strcasecmp(value.c_str(), "yes") == 0 || value == "1";
  } else if (strcasecmp(k, "To") == 0) {
    section.to = value;
  } else if (strcasecmp(k, "From") == 0) {
    section.from = value;
  } else if (strcasecmp(k, "Sender") == 0) {
    section.sender = value;
  } else if (strcasecmp(k, "Subject") == 0) {
    section.subject = value;
  } else if (strcasecmp(k, "X-FTN-CHRS") == 0) {
    section.ftnCharset = value;
  }
}

HeaderSections ParseHeadersDat(std::string_view bytes) {
  HeaderSections sections;
  HeaderSection* current = nullptr;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line = Trimmed(bytes.substr(at, end - at));
    at = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      current = IsHex(name) ? &sections[std::strtoull(name.c_str(), nullptr, 16)] : nullptr;
      continue;
    }
    size_t separator = line.find_first_of(":=");
    if (current == nullptr || separator == std::string::npos || separator == 0) continue;
    SetKey(*current, Trimmed(std::string_view(line).substr(0, separator)),
           Trimmed(std::string_view(line).substr(separator + 1)));
  }
  return sections;
}

uint64_t HeaderOffsetOf(const QwkMessage& message) {
  return static_cast<uint64_t>(message.headerBlock - 1) * qwkBlockSize;
}

// A UTF-8 text's lines end in LF (0xE3 is a lead byte of UTF-8), so its
// lines are cut again; one with no LF keeps the 0xE3 ends it has.
static void SplitAtLineFeeds(QwkMessage& message) {
  std::string text;
  for (size_t i = 0; i < message.lines.size(); ++i) {
    if (i > 0) text += static_cast<char>(qwkLineEnd);
    text += message.lines[i];
  }
  if (text.find('\n') == std::string::npos) return;
  message.lines.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t cut = end > at && text[end - 1] == '\r' ? end - 1 : end;
    message.lines.push_back(text.substr(at, cut - at));
    at = end + 1;
  }
}

void ApplyHeaderSection(const HeaderSection& section, QwkMessage& message) {
  if (!section.to.empty()) message.toName = section.to;
  if (!section.from.empty()) {
    message.fromName = section.from;
  } else if (!section.sender.empty()) {
    message.fromName = section.sender;
  }
  if (!section.subject.empty()) message.subject = section.subject;
  if (section.hasUtf8 && section.utf8) SplitAtLineFeeds(message);
}

// In ASCII's case alone, as a packet's keys are written, whatever the locale.
static bool StartsWithWord(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (AsciiLower(static_cast<uint8_t>(line[i])) != AsciiLower(static_cast<uint8_t>(word[i]))) return false;
  }
  return true;
}

// A line that is not text: a FidoNet kludge (^A) or an "@KEY:" line.
static bool IsKludgeLine(std::string_view line) {
  if (!line.empty() && line[0] == '\x01') return true;
  if (line.size() < 3 || line[0] != '@') return false;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(line[i])) && line[i] != '-') return false;
  }
  return true;
}

static void TakeLongerField(std::string& field, const std::string& value) {
  if (value.size() > field.size() && value.compare(0, field.size(), field) == 0) field = value;
}

// Gateways write a handful of these; a text is not searched further.
constexpr size_t extendedLinesAtMost = 16;

void ApplyExtendedLines(QwkMessage& message) {
  for (size_t i = 0; i < message.lines.size() && i < extendedLinesAtMost; ++i) {
    std::string_view line = message.lines[i];
    char lead = line.empty() ? '\0' : static_cast<char>(AsciiUpper(static_cast<uint8_t>(line[0])));
    if (lead != 'T' && lead != 'F' && lead != 'S' && !IsKludgeLine(line)) return;  // the common case: text
    if (lead == 'T' && StartsWithWord(line, "To:")) {
      TakeLongerField(message.toName, Trimmed(line.substr(3)));
    } else if (lead == 'F' && StartsWithWord(line, "From:")) {
      TakeLongerField(message.fromName, Trimmed(line.substr(5)));
    } else if (lead == 'S' && StartsWithWord(line, "Subject:")) {
      TakeLongerField(message.subject, Trimmed(line.substr(8)));
    } else if (!IsKludgeLine(line)) {
      return;
    }
  }
}

static std::string FirstWord(std::string_view text) {
  std::string trimmed = Trimmed(text);
  return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

std::string KludgeCharset(const QwkMessage& message) {
  for (const std::string& line : message.lines) {
    if (line.empty() || line[0] != '\x01') continue;
    std::string_view kludge = std::string_view(line).substr(1);
    if (StartsWithWord(kludge, "CHRS:")) return FirstWord(kludge.substr(5));
    if (StartsWithWord(kludge, "CHARSET:")) return FirstWord(kludge.substr(8));
  }
  return {};
}

std::string CharsetLabelOf(const HeaderSection* section, const QwkMessage& message) {
  if (section != nullptr && section->hasUtf8 && section->utf8) return "UTF-8";
  std::string kludge = KludgeCharset(message);
  if (!kludge.empty()) return kludge;
  if (section != nullptr && !section->ftnCharset.empty()) return FirstWord(section->ftnCharset);
  if (section != nullptr && section->hasUtf8) return "CP437";
  return {};
}

void ReadAsReply(QwkMessage& message) {
  const std::string& digits = message.number;
  if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value <= 65535) message.conference = static_cast<uint16_t>(value);
  }
  message.number = replyNumber;
}

std::string ReplyPacketId(const std::string& replyName, std::string_view firstBlock) {
  std::string name = replyName.substr(0, replyName.size() - 4);  // without ".MSG"
  std::string block = TrimBoth(firstBlock);
  if (strcasecmp(block.c_str(), name.c_str()) == 0) return block;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}
