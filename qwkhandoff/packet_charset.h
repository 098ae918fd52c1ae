// The character set of a packet's text. BBS packets are in code page 437,
// which STOWMAIL's archives are in too; mail and news gateways write
// Latin-1 or UTF-8, which is turned into code page 437 here (iconv).
#pragma once
#include <cstddef>
#include <string>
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

// The header fields that are text (To, From, Subject) and the text lines of
// every message, in code page 437.
CharsetCounts ConvertMessagesToCp437(std::vector<QwkMessage>& messages, const std::string& charset);
