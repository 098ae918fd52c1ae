// What a packet says of its messages beyond the 128-byte header: the
// sections of HEADERS.DAT (keyed by the offset of each message's header in
// MESSAGES.DAT), the extended-QWK To:, From: and Subject: lines at the top
// of a text, the CHRS kludge that names a text's character set, and the
// fields of a reply packet's messages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qwkhandoff/qwk_packet.h"

struct HeaderSection {
  bool hasUtf8 = false;  // a Utf8 key, and what it says
  bool utf8 = false;
  std::string to;
  std::string from;
  std::string sender;
  std::string subject;
  std::string ftnCharset;  // X-FTN-CHRS
};

using HeaderSections = std::unordered_map<uint64_t, HeaderSection>;

// INI-like text, LF or CR LF lines: "[hex offset]" and "Key: value" or
// "Key = value" lines, keys without regard to case. Lines outside a
// section and keys not needed here are passed over.
HeaderSections ParseHeadersDat(std::string_view bytes);

// The offset of a message's header in MESSAGES.DAT.
uint64_t HeaderOffsetOf(const QwkMessage& message);

// The full To, From (or Sender) and Subject of the section over the
// header's cut fields; a Utf8 text is cut into lines at LF, where it has
// no 0xE3.
void ApplyHeaderSection(const HeaderSection& section, QwkMessage& message);

// At the top of the text, among kludge lines, To:, From: and Subject:
// lines give the whole field: taken only where the header's field is the
// start of it, so a text that merely begins with such a line changes no
// field. The text keeps its lines.
void ApplyExtendedLines(QwkMessage& message);

// The character set named by a ^A CHRS: or CHARSET: kludge line of the
// text (its first word); empty when there is none.
std::string KludgeCharset(const QwkMessage& message);

// The label of a message's set: HEADERS.DAT's Utf8 true, else a kludge
// (the text's or X-FTN-CHRS), else Utf8 false (code page 437). Empty:
// the packet says nothing.
std::string CharsetLabelOf(const HeaderSection* section, const QwkMessage& message);

// A reply packet's message: the number field holds its conference; it has
// no number of its own until the BBS gives it one.
constexpr const char* replyNumber = "REPLY";
void ReadAsReply(QwkMessage& message);

// A reply packet's BBS ID: the name of its BBSID.MSG, in capitals as BBS
// IDs are, or spelt as the first block spells it when that names the same.
std::string ReplyPacketId(const std::string& replyName, std::string_view firstBlock);
