// A QWK packet as it is read: CONTROL.DAT (who sent it) and MESSAGES.DAT
// (128-byte blocks: the packer's notice, then each message as a header block
// followed by its text blocks).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t qwkBlockSize = 128;
constexpr uint8_t qwkLineEnd = 0xE3;
constexpr uint8_t qwkActive = 225;
constexpr uint8_t qwkDeleted = 226;

// The header block of a message, as it lies in MESSAGES.DAT. Text fields are
// padded with blanks on the right.
#pragma pack(push, 1)
struct QwkHeaderBlock {
  char status;
  char number[7];
  char date[8];  // MM-DD-YY
  char time[5];  // HH:MM
  char toName[25];
  char fromName[25];
  char subject[25];
  char password[12];
  char referNumber[8];
  char blockCount[6];  // header included, ASCII decimal
  uint8_t activeFlag;
  uint8_t conference[2];     // little-endian
  uint8_t logicalNumber[2];  // little-endian
  char netTag;
};
#pragma pack(pop)
static_assert(sizeof(QwkHeaderBlock) == qwkBlockSize);

// A conference of CONTROL.DAT's list: its number and its name.
struct QwkConference {
  uint16_t number;
  std::string name;
};

// CONTROL.DAT lines 1 to 5; bbsId is line 5 after the comma, trimmed. From
// line 12 on, the conferences: a number line and a name line each, as many
// as line 11 says (it holds their count less one).
struct QwkControl {
  std::string bbsName;
  std::string city;
  std::string phone;
  std::string sysop;
  std::string bbsId;
  std::vector<QwkConference> conferences;
};

// How a message's text was read into code page 437: by the label the
// packet gives it (HEADERS.DAT's Utf8 key, a CHRS or CHARSET kludge), by
// --charset, as UTF-8 because it is UTF-8, or byte for byte.
enum class CharsetRule { AsIs, Label, Option, Utf8Check };

// One message: its header fields trimmed of their padding, and its text cut
// into lines at each 0xE3, the padding of the last block removed.
struct QwkMessage {
  uint8_t status;
  std::string number;
  std::string date;
  std::string time;
  std::string toName;
  std::string fromName;
  std::string subject;
  std::string referNumber;
  uint8_t activeFlag;
  uint16_t conference;
  size_t headerBlock;  // counted from 1, the notice being block 1
  std::vector<std::string> lines;
  // How its text was read into code page 437 (packet_charset.h): the rule
  // that decided, as UTF-8 without being told, and how much of it had to
  // become '?'.
  CharsetRule charsetRule = CharsetRule::AsIs;
  bool readAsUtf8 = false;
  std::string charsetLabel;     // the packet's name for its set; empty: none
  bool labelUnknown = false;    // that name is no set iconv can convert
  size_t unmappedCharacters = 0;
  size_t invalidBytes = 0;
};

// A message that could not be read; the reading went on after it.
struct QwkDamage {
  size_t headerBlock;
  std::string what;  // one line, naming the message and the fault
};

struct QwkMessages {
  std::vector<QwkMessage> messages;
  std::vector<QwkDamage> damages;
};

// A fixed text field without the blanks and NULs on its right (and, for
// numbers, on its left).
std::string TrimRight(std::string_view field);
std::string TrimBoth(std::string_view field);

// Reads CONTROL.DAT (CR LF, CR or LF line ends; a Ctrl-Z ends the text).
// Missing lines are empty; the list of conferences ends early at a number
// line that is no number.
QwkControl ParseControlDat(std::string_view bytes);

// The text of a message (its blocks after the header) cut into lines.
std::vector<std::string> SplitMessageText(std::string_view text);

// Every message of MESSAGES.DAT, whose size the caller checked to be a whole
// number of blocks. A header whose block count is 0, no number or reaches
// past the end is reported and skipped: the reading goes on at the next
// block that looks like a header.
QwkMessages ParseMessagesDat(std::string_view bytes);

bool IsDeleted(const QwkMessage& message);

// MESSAGES.DAT (or a reply packet's BBSID.MSG) read as it comes, one
// message at a time, from wherever its bytes are: nothing of a message is
// kept once the next is read. ParseMessagesDat reads by it too.
struct MessageStream {
  // Up to size bytes into into; 0 at the end. A fault says itself in
  // fault and ends the stream.
  std::function<size_t(char* into, size_t size)> read;
  size_t blocks = 0;  // of the whole file, the first block included
  std::string first;  // the first block: the packer's notice, or a reply packet's BBS ID
  std::string fault;
  // Where the reading stands.
  size_t index = 0;  // the next block, counted from 0
  bool resyncing = false;
  std::string header;
  std::string text;
  std::string buffer;  // read from the source, not yet taken
  size_t bufferAt = 0;
};

// Reads the first block. False when there is none whole.
bool StartMessageStream(MessageStream& stream);

enum class StreamItem { Message, Damage, End };

// The next message, or the next damaged header (which is skipped: the
// reading goes on at the next block that looks like a header), or the end
// (of the file, or a fault of its reading).
StreamItem NextMessage(MessageStream& stream, QwkMessage& message, QwkDamage& damage);

// A stream over bytes in memory, which must outlive it.
MessageStream MessageStreamOf(std::string_view bytes);

