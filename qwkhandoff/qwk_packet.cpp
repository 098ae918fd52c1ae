#include "qwkhandoff/qwk_packet.h"

#include <algorithm>
#include <cstring>
#include <memory>

static bool IsPadding(char c) { return c == ' ' || c == '\0'; }

std::string TrimRight(std::string_view field) {
  size_t end = field.size();
  while (end > 0 && IsPadding(field[end - 1])) --end;
  return std::string(field.substr(0, end));
}

std::string TrimBoth(std::string_view field) {
  size_t start = 0;
  while (start < field.size() && IsPadding(field[start])) ++start;
  return TrimRight(field.substr(start));
}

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

// Into lines, whose strings keep their room for the next message's.
static void SplitMessageTextInto(std::string_view text, std::vector<std::string>& lines) {
  while (!text.empty() && IsPadding(text.back())) text.remove_suffix(1);
  size_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = text.find(static_cast<char>(qwkLineEnd), at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (count < lines.size()) {
      lines[count].assign(text.substr(at, lineEnd - at));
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
  unsigned conference = header.conference[0] | (header.conference[1] << 8);
  return "message " + std::to_string(conference) + "/" + TrimBoth(Field(header.number)) + " (block " +
         std::to_string(block) + ")";
}

// Into message, whatever it held before.
static void ReadMessage(const QwkHeaderBlock& header, size_t block, std::string_view text, QwkMessage& message) {
  std::vector<std::string> lines = std::move(message.lines);
  message = QwkMessage{};
  message.status = static_cast<uint8_t>(header.status);
  message.number = TrimBoth(Field(header.number));
  message.date = TrimRight(Field(header.date));
  message.time = TrimRight(Field(header.time));
  message.toName = TrimRight(Field(header.toName));
  message.fromName = TrimRight(Field(header.fromName));
  message.subject = TrimRight(Field(header.subject));
  message.referNumber = TrimBoth(Field(header.referNumber));
  message.activeFlag = header.activeFlag;
  message.conference = static_cast<uint16_t>(header.conference[0] | (header.conference[1] << 8));
  message.headerBlock = block;
  SplitMessageTextInto(text, lines);
  message.lines = std::move(lines);
}

// The source is read in pieces of this size, not a block at a time.
constexpr size_t streamPiece = 64 * 1024;

// Reads exactly size bytes, or says why not.
static bool ReadBytes(MessageStream& stream, std::string& into, size_t size) {
  into.resize(size);
  size_t got = 0;
  while (got < size) {
    if (stream.bufferAt == stream.buffer.size()) {
      if (!stream.fault.empty()) break;
      stream.buffer.resize(streamPiece);
      size_t now = stream.read(stream.buffer.data(), streamPiece);
      stream.buffer.resize(now);
      stream.bufferAt = 0;
      if (now == 0) break;
    }
    size_t now = std::min(size - got, stream.buffer.size() - stream.bufferAt);
    std::memcpy(into.data() + got, stream.buffer.data() + stream.bufferAt, now);
    stream.bufferAt += now;
    got += now;
  }
  if (got == size) return true;
  if (stream.fault.empty()) stream.fault = "it ends early";
  return false;
}

bool StartMessageStream(MessageStream& stream) {
  stream.index = 0;
  stream.resyncing = false;
  if (stream.blocks == 0) return true;
  if (!ReadBytes(stream, stream.first, qwkBlockSize)) return false;
  stream.index = 1;
  return true;
}

StreamItem NextMessage(MessageStream& stream, QwkMessage& message, QwkDamage& damage) {
  while (stream.index < stream.blocks) {
    if (!ReadBytes(stream, stream.header, qwkBlockSize)) return StreamItem::End;
    QwkHeaderBlock header;
    std::memcpy(&header, stream.header.data(), qwkBlockSize);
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
    if (!ReadBytes(stream, stream.text, (count - 1) * qwkBlockSize)) return StreamItem::End;
    stream.index += count - 1;
    ReadMessage(header, index + 1, stream.text, message);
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
