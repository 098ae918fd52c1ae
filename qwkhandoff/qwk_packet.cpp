#include "qwkhandoff/qwk_packet.h"

#include <algorithm>
#include <cstring>
#include <memory>

static bool IsPadding(char c) { return c == ' ' || c == '\0'; }

// Padding is most of many fields and of a last block: passed eight bytes
// at a time while they are all blanks or all NULs. Inline: at -O2 GCC
// takes it in only when asked, and a message has seven fields and its
// text to trim.
static inline std::string_view TrimmedRight(std::string_view field) {
  constexpr uint64_t blanks = 0x2020202020202020u;
  size_t end = field.size();
  for (uint64_t word; end >= 8; end -= 8) {
    std::memcpy(&word, field.data() + end - 8, 8);
    if (word != blanks && word != 0) break;
  }
  while (end > 0 && IsPadding(field[end - 1])) --end;
  return field.substr(0, end);
}

// The right first, a word at a time: a field of padding alone (a message
// that answers none) is then passed at once.
static std::string_view TrimmedBoth(std::string_view field) {
  field = TrimmedRight(field);
  size_t start = 0;
  while (start < field.size() && IsPadding(field[start])) ++start;
  return field.substr(start);
}

std::string TrimRight(std::string_view field) { return std::string(TrimmedRight(field)); }

std::string TrimBoth(std::string_view field) { return std::string(TrimmedBoth(field)); }

template <size_t N>
static std::string_view Field(const char (&field)[N]) {
  return std::string_view(field, N);
}

static bool ConferenceNumber(const std::string& line, uint16_t& number) {
  std::string digits = TrimBoth(line);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = std::stoul(digits);
  if (value > 65535) return false;
  number = static_cast<uint16_t>(value);
  return true;
}

// Line 11 and the pairs after it. A packer that writes fewer pairs than it
// counts ends the list where the lines stop being pairs.
static std::vector<QwkConference> ConferenceList(const std::vector<std::string>& lines) {
  std::vector<QwkConference> conferences;
  uint16_t last = 0;
  if (lines.size() < 11 || !ConferenceNumber(lines[10], last)) return conferences;
  size_t count = static_cast<size_t>(last) + 1;
  for (size_t at = 11; at + 1 < lines.size() && conferences.size() < count; at += 2) {
    QwkConference conference{};
    if (!ConferenceNumber(lines[at], conference.number)) break;
    conference.name = TrimBoth(lines[at + 1]);
    conferences.push_back(conference);
  }
  return conferences;
}

QwkControl ParseControlDat(std::string_view bytes) {
  size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lineEnd = bytes.find_first_of("\r\n", at);
    if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
    lines.emplace_back(bytes.substr(at, lineEnd - at));
    at = lineEnd;
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  std::vector<std::string> head = lines;
  head.resize(5);

  QwkControl control;
  control.bbsName = TrimRight(head[0]);
  control.city = TrimRight(head[1]);
  control.phone = TrimRight(head[2]);
  control.sysop = TrimRight(head[3]);
  size_t comma = head[4].find(',');
  if (comma != std::string::npos) control.bbsId = TrimBoth(std::string_view(head[4]).substr(comma + 1));
  control.conferences = ConferenceList(lines);
  return control;
}

// Into a string that keeps its room: emptied and appended to, the short
// way for text that cannot overlap it (assign takes the general one).
static void Take(std::string& into, std::string_view text) {
  into.clear();
  into.append(text);
}

// Into lines, whose strings keep their room for the next message's.
static void SplitMessageTextInto(std::string_view text, std::vector<std::string>& lines) {
  text = TrimmedRight(text);
  size_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = text.find(static_cast<char>(qwkLineEnd), at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (count < lines.size()) {
      Take(lines[count], text.substr(at, lineEnd - at));
    } else {
      lines.emplace_back(text.substr(at, lineEnd - at));
    }
    ++count;
    at = lineEnd + 1;
  }
  lines.resize(count);
}

std::vector<std::string> SplitMessageText(std::string_view text) {
  std::vector<std::string> lines;
  SplitMessageTextInto(text, lines);
  return lines;
}

// The block count: decimal digits between padding; 0 when it is no number.
static size_t BlockCount(const QwkHeaderBlock& header) {
  std::string_view digits = Field(header.blockCount);
  while (!digits.empty() && IsPadding(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && IsPadding(digits.back())) digits.remove_suffix(1);
  if (digits.empty()) return 0;
  size_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    count = count * 10 + static_cast<size_t>(c - '0');
  }
  return count;
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Used only to find the way back after a damaged header: a text block
// seldom has a date, an active flag and a block count where a header has.
static bool LooksLikeHeader(const QwkHeaderBlock& header, size_t blocksLeft) {
  const char* d = header.date;
  bool date = IsDigit(d[0]) && IsDigit(d[1]) && d[2] == '-' && IsDigit(d[3]) && IsDigit(d[4]) && d[5] == '-' &&
              IsDigit(d[6]) && IsDigit(d[7]);
  bool flag = header.activeFlag == qwkActive || header.activeFlag == qwkDeleted;
  size_t count = BlockCount(header);
  return date && flag && count >= 1 && count <= blocksLeft;
}

static std::string MessageName(const QwkHeaderBlock& header, size_t block) {
  // Low byte first: 0x2C 0x01 is 0x012C, conference 300.
  unsigned conference = header.conference[0] | (header.conference[1] << 8);
  return "message " + std::to_string(conference) + "/" + TrimBoth(Field(header.number)) + " (block " +
         std::to_string(block) + ")";
}

// Into message, whatever it held before; its strings keep their room for
// the next message's, as a list of many messages reads one after another.
static void ReadMessage(const QwkHeaderBlock& header, size_t block, std::string_view text, QwkMessage& message) {
  message.status = static_cast<uint8_t>(header.status);
  Take(message.number, TrimmedBoth(Field(header.number)));
  Take(message.date, TrimmedRight(Field(header.date)));
  Take(message.time, TrimmedRight(Field(header.time)));
  Take(message.toName, TrimmedRight(Field(header.toName)));
  Take(message.fromName, TrimmedRight(Field(header.fromName)));
  Take(message.subject, TrimmedRight(Field(header.subject)));
  Take(message.referNumber, TrimmedBoth(Field(header.referNumber)));
  message.activeFlag = header.activeFlag;
  message.conference = static_cast<uint16_t>(header.conference[0] | (header.conference[1] << 8));
  message.headerBlock = block;
  SplitMessageTextInto(text, message.lines);
  // What the reading into code page 437 sets, as a new message has it.
  message.charsetRule = CharsetRule::AsIs;
  message.readAsUtf8 = false;
  message.charsetLabel.clear();
  message.labelUnknown = false;
  message.unmappedCharacters = 0;
  message.invalidBytes = 0;
}

// The source is read in pieces of this size, not a block at a time.
constexpr size_t streamPiece = 1024 * 1024;

// Exactly size bytes of the source, or says why not: where they lie whole
// in the piece read, there (until the next take); else copied together
// into spare.
static bool TakeBytes(MessageStream& stream, std::string& spare, size_t size, std::string_view& taken) {
  if (stream.bufferEnd - stream.bufferAt >= size) {
    taken = std::string_view(stream.buffer).substr(stream.bufferAt, size);
    stream.bufferAt += size;
    return true;
  }
  spare.resize(size);
  size_t got = 0;
  while (got < size) {
    if (stream.bufferAt == stream.bufferEnd) {
      if (!stream.fault.empty()) break;
      stream.buffer.resize(streamPiece);
      stream.bufferEnd = stream.read(stream.buffer.data(), streamPiece);
      stream.bufferAt = 0;
      if (stream.bufferEnd == 0) break;
    }
    size_t now = std::min(size - got, stream.bufferEnd - stream.bufferAt);
    std::memcpy(spare.data() + got, stream.buffer.data() + stream.bufferAt, now);
    stream.bufferAt += now;
    got += now;
  }
  if (got == size) {
    taken = spare;
    return true;
  }
  if (stream.fault.empty()) stream.fault = "it ends early";
  return false;
}

bool StartMessageStream(MessageStream& stream) {
  stream.index = 0;
  stream.resyncing = false;
  if (stream.blocks == 0) return true;
  std::string_view first;
  if (!TakeBytes(stream, stream.header, qwkBlockSize, first)) return false;
  stream.first.assign(first);
  stream.index = 1;
  return true;
}

StreamItem NextMessage(MessageStream& stream, QwkMessage& message, QwkDamage& damage) {
  while (stream.index < stream.blocks) {
    std::string_view block;
    if (!TakeBytes(stream, stream.header, qwkBlockSize, block)) return StreamItem::End;
    QwkHeaderBlock header;
    std::memcpy(&header, block.data(), qwkBlockSize);
    size_t index = stream.index++;
    size_t blocksLeft = stream.blocks - index;
    if (stream.resyncing && !LooksLikeHeader(header, blocksLeft)) continue;
    stream.resyncing = false;
    size_t count = BlockCount(header);
    std::string fault;
    if (count == 0 || count > blocksLeft) {
      std::string countText = TrimBoth(Field(header.blockCount));
      if (countText.empty() || countText.find_first_not_of("0123456789") != std::string::npos) {
        fault = "block count \"" + std::string(Field(header.blockCount)) + "\" is not a number";
      } else if (count == 0) {
        fault = "block count is 0";
      } else {
        fault = "block count " + countText + " reaches past the end of MESSAGES.DAT";
      }
    }
    if (!fault.empty()) {
      damage = QwkDamage{index + 1, MessageName(header, index + 1) + ": " + fault + "; skipped"};
      stream.resyncing = true;
      return StreamItem::Damage;
    }
    std::string_view text;
    if (!TakeBytes(stream, stream.text, (count - 1) * qwkBlockSize, text)) return StreamItem::End;
    stream.index += count - 1;
    ReadMessage(header, index + 1, text, message);
    return StreamItem::Message;
  }
  return StreamItem::End;
}

MessageStream MessageStreamOf(std::string_view bytes) {
  MessageStream stream;
  stream.blocks = bytes.size() / qwkBlockSize;
  auto at = std::make_shared<size_t>(0);
  stream.read = [bytes, at](char* into, size_t size) {
    size_t now = std::min(size, bytes.size() - *at);
    std::memcpy(into, bytes.data() + *at, now);
    *at += now;
    return now;
  };
  return stream;
}

QwkMessages ParseMessagesDat(std::string_view bytes) {
  QwkMessages result;
  MessageStream stream = MessageStreamOf(bytes);
  if (!StartMessageStream(stream)) return result;
  QwkMessage message;
  QwkDamage damage;
  for (;;) {
    StreamItem item = NextMessage(stream, message, damage);
    if (item == StreamItem::End) break;
    if (item == StreamItem::Message) result.messages.push_back(std::move(message));
    if (item == StreamItem::Damage) result.damages.push_back(damage);
  }
  return result;
}

bool IsDeleted(const QwkMessage& message) { return message.activeFlag == qwkDeleted; }
