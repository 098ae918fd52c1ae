// The .ZV archive's text: the four header lines of a new archive and the
// block of each message, every line ended by CR LF. The one place their
// bytes are made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Length of the rule lines of '-' and '=' that open and close a block.
constexpr size_t blockRuleLength = 79;
// A text line is kept to this many characters, as a ShortString holds.
constexpr size_t blockTextWidth = 255;
// The most text lines a block holds: the hand-off's line count is 16 bits.
constexpr size_t blockTextLinesAtMost = 32767;
constexpr std::string_view archiveTitle = "Zelvane 2.00 message archive";
constexpr std::string_view blockLineEnd = "\r\n";
// The fewest bytes a block takes: the head lines with empty fields and the
// shortest save type, the two rules, no text.
constexpr size_t blockBytesAtLeast = (38 + 4) + (38 + 11) + (38 + 8 + 3) + (19 + 11) + 2 * blockRuleLength + 6 * 2;

// The fields of a block's head, as the hand-off file gave them.
struct BlockHead {
  std::string_view fromUser;
  std::string_view toUser;
  std::string_view conferenceNumber;  // as given; cleaned when written
  std::string_view messageNumber;
  std::string_view referNumber;
  std::string_view subjectLine;
  std::string_view postedDate;
  std::string_view postedTime;
  uint8_t status = ' ';
};

// The save type of a status character; an unknown one is "Unknown [c]".
std::string SaveTypeText(uint8_t status);
// Trailing non-digits removed, then blanks in front up to 6 characters.
std::string CleanConferenceNumber(std::string_view number);
// text followed by blanks up to 38 characters, so what follows is in column 39.
std::string FilledTo38(std::string_view text);

// Lines 1 to 4 of a block: the addressing lines and the save type.
void AppendBlockHead(std::string& out, const BlockHead& head);
// One line of blockRuleLength copies of ch.
void AppendRuleLine(std::string& out, char ch);
// One text line, cut to blockTextWidth.
void AppendBlockTextLine(std::string& out, std::string_view line);
// The four lines of a new archive.
void AppendArchiveHeader(std::string& out, std::string_view sourceName, std::string_view sourceDetail);
