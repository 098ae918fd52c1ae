// The character set of a packet's text. BBS packets are in code page 437,
// which STOWMAIL's archives are in too; mail and news gateways write
// Latin-1 or UTF-8, which is turned into code page 437 here (iconv).
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qwkhandoff/qwk_packet.h"

struct CharsetCounts {
  size_t unmapped = 0;  // characters with no code page 437 form
  size_t invalid = 0;   // bytes that are no text of the character set
};

// The iconv name of a character set given by the user: latin1 and utf-8 as
// the user writes them, any other name as it is. Empty for code page 437,
// whose bytes are taken as they are.
std::string IconvNameOf(const std::string& charset);

// False when iconv knows no such character set (or cannot turn it into
// code page 437).
bool CharsetIsKnown(const std::string& charset);

// text in charset as code page 437: each character that has no form there,
// and each byte that is not text of the character set, becomes '?' and is
// counted.
std::string ToCp437(const std::string& text, const std::string& charset, CharsetCounts& counts);

// Whether text is UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF) holding at least one character of more than one byte.
// cutField: text fills a fixed field, which may end inside a character.
bool IsMultiByteUtf8(std::string_view text, bool cutField = false);

// A message is read as UTF-8 without being told when its To, From and
// Subject fields and its text are all UTF-8 and hold a character of more
// than one byte; code page 437 text almost never does.
bool MessageIsUtf8(const QwkMessage& message);
// The same for the lines of CONTROL.DAT that are text.
bool ControlIsUtf8(const QwkControl& control);

// The To, From and Subject fields and the text of every message in code
// page 437, each by the first rule that holds: its own label (a label no
// set can be opened for is marked labelUnknown and passed over), charset
// when one is given, UTF-8 when it is UTF-8, and as it is. Each message
// keeps its rule and its counts.
void ReadMessagesInCp437(std::vector<QwkMessage>& messages, const std::string& charset);

// The same a message at a time, the converters kept open for the next.
struct CharsetConverters;
struct MessageCharsets {
  std::string charset;
  std::unique_ptr<CharsetConverters> open;
  explicit MessageCharsets(const std::string& given);
  ~MessageCharsets();
};
void ReadMessageInCp437(MessageCharsets& charsets, QwkMessage& message);

// The BBS's name, city, telephone number and sysop by the same rule; the
// BBS ID, which names the archive file, stays as it is.
CharsetCounts ReadControlInCp437(QwkControl& control, const std::string& charset);

// The name of the character set text was turned from, for what is said of
// it: the one given, else UTF-8 (the only one read without being told).
std::string CharsetNameOf(const std::string& charset);
