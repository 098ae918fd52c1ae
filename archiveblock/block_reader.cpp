#include "archiveblock/block_reader.h"

#include <cerrno>
#include <cstring>

#include "archiveblock/block_writer.h"
#include "doshost/calls/host_io.h"

constexpr size_t readSize = 1u << 20;
// More than the longest line the writer makes (the header's source line).
constexpr size_t lineKept = 1024;
// A Ctrl-Z this near the end is what a DOS program leaves there.
constexpr uint64_t tailAtMost = 128;

void StartArchiveSource(ArchiveSource& source, int fd, uint64_t size) {
  source = ArchiveSource{};
  source.fd = fd;
  source.size = size;
}

// false at the end of what is read, or on a failed read.
static bool Fill(ArchiveSource& source) {
  if (source.readTo >= source.size) return false;
  size_t want = static_cast<size_t>(std::min<uint64_t>(readSize, source.size - source.readTo));
  source.buffer.resize(want);
  ssize_t got;
  do {
    got = HostPread(source.fd, source.buffer.data(), want, static_cast<off_t>(source.readTo));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    source.error = got < 0 ? errno : 0;
    source.buffer.clear();
    source.at = 0;
    source.size = source.readTo;  // a file cut meanwhile ends here
    return false;
  }
  source.buffer.resize(static_cast<size_t>(got));
  source.at = 0;
  source.readTo += static_cast<uint64_t>(got);
  return true;
}

static uint64_t LinesEnd(const ArchiveSource& source) {
  return source.readTo - (source.buffer.size() - source.at);
}

// A line ends at CR LF only; a lone CR or LF is part of it.
static bool ReadLine(ArchiveSource& source, ArchiveLine& line) {
  line = ArchiveLine{};
  line.offset = LinesEnd(source);
  char previous = 0;
  for (;;) {
    if (source.at == source.buffer.size() && !Fill(source)) return line.length > 0 && source.error == 0;
    const char* from = source.buffer.data() + source.at;
    size_t left = source.buffer.size() - source.at;
    const void* found = std::memchr(from, '\n', left);
    size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - from) + 1 : left;
    if (line.text.size() < lineKept + 2) line.text.append(from, std::min(take, lineKept + 2 - line.text.size()));
    char beforeNewline = take >= 2 ? from[take - 2] : previous;
    previous = from[take - 1];
    source.at += take;
    line.length += take;
    if (found && beforeNewline == '\r') {
      line.ended = true;
      line.overlong = line.length - 2 > lineKept;
      line.text.resize(line.overlong ? lineKept : static_cast<size_t>(line.length - 2));
      return true;
    }
  }
}

static const ArchiveLine* Peek(ArchiveSource& source, size_t index) {
  while (source.ahead.size() <= index) {
    ArchiveLine line;
    if (!ReadLine(source, line)) return nullptr;
    source.ahead.push_back(std::move(line));
  }
  return &source.ahead[index];
}

static bool IsRule(const ArchiveLine* line, char ch) {
  return line && line->ended && !line->overlong && line->text.size() == blockRuleLength &&
         line->text.find_first_not_of(ch) == std::string::npos;
}

static bool IsTail(const ArchiveSource& source, const ArchiveLine* line) {
  return line && !line->text.empty() && line->text[0] == '\x1A' && source.size - line->offset <= tailAtMost;
}

static bool StartsWith(const std::string& text, std::string_view start) { return text.compare(0, start.size(), start) == 0; }

static bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

static std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The status whose save type is text, when one has it.
static bool StatusOf(const std::string& saveType, uint8_t& status) {
  if (saveType.size() == 11 && StartsWith(saveType, "Unknown [") && saveType.back() == ']') {
    status = static_cast<uint8_t>(saveType[9]);
    return SaveTypeText(status) == saveType;
  }
  for (int c = 0x20; c < 0x7F; ++c) {
    if (SaveTypeText(static_cast<uint8_t>(c)) == saveType) {
      status = static_cast<uint8_t>(c);
      return true;
    }
  }
  return false;
}

static bool SplitHead(const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4,
                      ReadBlock& block, BlockHead& head, std::string& conference) {
  if (!StartsWith(l1, "From: ") || l1.size() < 42 || l1.compare(38, 4, "To: ") != 0) return false;
  if (!StartsWith(l2, "Conf & Msg Num: ") || l2.size() < 49 || l2[22] != '/' ||
      l2.compare(38, 11, "Refer Num: ") != 0) {
    return false;
  }
  if (!StartsWith(l3, "Subject: ") || l3.size() < 49 || l3.compare(38, 8, "Posted: ") != 0 || l3.back() != ')') {
    return false;
  }
  constexpr std::string_view saveTypeStart = "Save type: DeLuxe\xFD ";
  if (!StartsWith(l4, saveTypeStart)) return false;
  std::string posted = l3.substr(46, l3.size() - 47);
  size_t open = posted.rfind(" (");
  if (open == std::string::npos) return false;
  block.fromUser = Trimmed(l1.substr(6, 32));
  block.toUser = l1.substr(42);
  conference = l2.substr(16, 6);
  block.conference = Trimmed(conference);
  block.messageNumber = Trimmed(l2.substr(23, 15));
  block.referNumber = l2.substr(49);
  block.subjectLine = Trimmed(l3.substr(9, 29));
  block.postedDate = posted.substr(0, open);
  block.postedTime = posted.substr(open + 2);
  block.saveType = l4.substr(saveTypeStart.size());
  head = BlockHead{block.fromUser, block.toUser, conference,        block.messageNumber, block.referNumber,
                   block.subjectLine, block.postedDate, block.postedTime, ' '};
  return StatusOf(block.saveType, head.status);
}

// Whether lines index.. are a block's head and its rule of '-': only when
// the writer, given the fields read, writes those bytes.
static bool IsBlockStartAt(ArchiveSource& source, size_t index, ReadBlock* read = nullptr) {
  const ArchiveLine* first = Peek(source, index);
  if (!first || !StartsWith(first->text, "From: ")) return false;
  const ArchiveLine* lines[5];
  for (size_t i = 0; i < 5; ++i) {
    lines[i] = Peek(source, index + i);
    if (!lines[i] || !lines[i]->ended || lines[i]->overlong) return false;
  }
  if (!IsRule(lines[4], '-')) return false;
  ReadBlock block;
  BlockHead head;
  std::string conference;
  if (!SplitHead(lines[0]->text, lines[1]->text, lines[2]->text, lines[3]->text, block, head, conference)) return false;
  std::string written;
  AppendBlockHead(written, head);
  std::string found;
  for (size_t i = 0; i < 4; ++i) found += lines[i]->text + std::string(blockLineEnd);
  if (written != found) return false;
  if (read) *read = std::move(block);
  return true;
}

// An archive's header: at its start, or where archives were joined.
static bool IsHeaderAt(ArchiveSource& source, size_t index) {
  const ArchiveLine* title = Peek(source, index);
  if (!title || !StartsWith(title->text, "Zelvane 2.00")) return false;
  const ArchiveLine* rule = Peek(source, index + 1);
  const ArchiveLine* from = Peek(source, index + 2);
  const ArchiveLine* close = Peek(source, index + 3);
  return title->ended && IsRule(rule, '-') && from &&
         from->ended && !from->overlong && StartsWith(from->text, "Source: ") && EndsWith(from->text, ").") &&
         IsRule(close, '=');
}

// The first count lines ahead taken, as the piece's bytes.
static void Take(ArchiveSource& source, size_t count, ArchivePiece& piece) {
  for (size_t i = 0; i < count; ++i) {
    piece.length += source.ahead.front().length;
    source.ahead.pop_front();
  }
}

static uint64_t HashLine(uint64_t hash, std::string_view text) {
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

// The block of lines 0 to close, its text taken when asked for.
static void TakeBlock(ArchiveSource& source, size_t close, ArchivePiece& piece, bool keepText) {
  piece.kind = PieceKind::Block;
  uint64_t hash = 14695981039346656037u;
  for (size_t i = 0; i <= close; ++i) hash = HashLine(HashLine(hash, source.ahead[i].text), blockLineEnd);
  piece.hash = hash;
  if (keepText) {
    for (size_t i = 5; i < close; ++i) piece.block.text.push_back(std::move(source.ahead[i].text));
  }
  Take(source, close + 1, piece);
}

// Where the block whose head is at 0 closes: at a line of '=' followed by
// the end, a tail, a header or the next block; else at its last line of '=' before
// what cannot be text of it (a line the writer never makes, too many lines,
// the start of another block). 0 when it never closes.
static size_t BlockClose(ArchiveSource& source) {
  size_t lastRule = 0;
  for (size_t i = 5;; ++i) {
    const ArchiveLine* line = Peek(source, i);
    if (!line || !line->ended || line->overlong || line->text.size() > blockTextWidth ||
        i - 5 > blockTextLinesAtMost || IsTail(source, line) || IsHeaderAt(source, i) || IsBlockStartAt(source, i)) {
      return lastRule;
    }
    if (IsRule(line, '=')) {
      const ArchiveLine* next = Peek(source, i + 1);
      if (!next || IsTail(source, next) || IsHeaderAt(source, i + 1) || IsBlockStartAt(source, i + 1)) return i;
      lastRule = i;
    }
  }
}

bool NextArchivePiece(ArchiveSource& source, ArchivePiece& piece, bool keepText) {
  piece = ArchivePiece{};
  const ArchiveLine* first = Peek(source, 0);
  if (!first) return false;
  piece.offset = first->offset;
  if (IsHeaderAt(source, 0)) {
    piece.kind = PieceKind::Header;
    Take(source, 4, piece);
    return true;
  }
  if (IsTail(source, first)) {
    piece.kind = PieceKind::Tail;
    Take(source, source.ahead.size(), piece);
    while (Peek(source, 0)) Take(source, 1, piece);
    return source.error == 0;
  }
  if (IsBlockStartAt(source, 0, &piece.block)) {
    size_t close = BlockClose(source);
    if (close != 0) {
      TakeBlock(source, close, piece, keepText);
      return true;
    }
  }
  piece.kind = PieceKind::NotABlock;
  piece.block = ReadBlock{};
  Take(source, 1, piece);
  while (Peek(source, 0) && !IsTail(source, &source.ahead[0]) && !IsHeaderAt(source, 0) && !IsBlockStartAt(source, 0)) {
    Take(source, 1, piece);
  }
  return source.error == 0;
}
