#include "qwkhandoff/archived_blocks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archiveblock/block_writer.h"
#include "doshost/calls/host_io.h"
#include "doshost/files/safe_open.h"

constexpr size_t headLines = 4;

// ---- the block STOWMAIL writes

// Lines of the hand-off file, counted from 1; past its end, empty ones.
static std::string_view HandoffLine(const std::vector<std::string_view>& lines, size_t number) {
  return number <= lines.size() ? lines[number - 1] : std::string_view();
}

static std::vector<std::string_view> HandoffLines(std::string_view handoff) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < handoff.size()) {
    size_t end = handoff.find("\r\n", at);
    if (end == std::string_view::npos) end = handoff.size();
    lines.push_back(handoff.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A field as STOWMAIL keeps it: no more than it reads.
static std::string_view Field(std::string_view line, size_t width) { return line.substr(0, width); }

static size_t LineCount(std::string_view line) {
  size_t count = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    count = count * 10 + static_cast<size_t>(c - '0');
  }
  return count;
}

// The hand-off files are this program's own: no CR inside a line, a line
// count in decimal digits, text lines of at most 255 characters.
std::string StowedBlockOf(std::string_view handoff) {
  std::vector<std::string_view> lines = HandoffLines(handoff);
  auto line = [&lines](size_t number, size_t width) { return Field(HandoffLine(lines, number), width); };
  std::string_view status = line(10, 1);
  BlockHead head{line(14, 25), line(13, 25), line(8, 6),  line(9, 7), line(16, 7),
                 line(15, 25), line(11, 8),  line(12, 5), status.empty() ? uint8_t(' ') : uint8_t(status[0])};
  std::string block;
  AppendBlockHead(block, head);
  AppendRuleLine(block, '-');
  size_t count = LineCount(HandoffLine(lines, 17));
  for (size_t i = 0; i < count; ++i) AppendBlockTextLine(block, HandoffLine(lines, 18 + i));
  AppendRuleLine(block, '=');
  return block;
}

// ---- finding the blocks in an archive

// The length of a block's head: its first four lines.
static size_t HeadLength(const std::string& block) {
  size_t at = 0;
  for (size_t i = 0; i < headLines; ++i) at = block.find("\r\n", at) + 2;
  return at;
}

void StartBlockScan(BlockScan& scan, BlockSearch& search) {
  scan = BlockScan{};
  scan.search = &search;
  search.found.assign(search.blocks.size(), false);
  for (size_t i = 0; i < search.blocks.size(); ++i) {
    size_t length = HeadLength(search.blocks[i]);
    scan.byHead[search.blocks[i].substr(0, length)].push_back(i);
    scan.longestHead = std::max(scan.longestHead, length);
  }
}

// Compares what the piece holds of the match's block; false when it is
// done with, found or not.
static bool Advance(BlockScan& scan, BlockMatch& match, std::string_view bytes, uint64_t offset) {
  const std::string& block = scan.search->blocks[match.block];
  size_t from = static_cast<size_t>(match.next - offset);
  size_t count = std::min(block.size() - match.at, bytes.size() - from);
  if (std::memcmp(block.data() + match.at, bytes.data() + from, count) != 0) return false;
  match.at += count;
  match.next += count;
  if (match.at < block.size()) return true;
  scan.search->found[match.block] = true;
  return false;
}

// Where the line that ends just before end (with its CR LF) begins: after
// the CR LF before it, or at the archive's start; npos when that lies
// before limit.
static size_t LineStartBefore(std::string_view bytes, size_t end, size_t limit, bool pieceIsStart) {
  if (end < 2 || bytes[end - 2] != '\r' || bytes[end - 1] != '\n' || end - 2 < limit) return std::string_view::npos;
  for (size_t start = end - 2;; --start) {
    if (start >= 2 ? bytes[start - 2] == '\r' && bytes[start - 1] == '\n' : start == 0 && pieceIsStart) return start;
    if (start == limit) return std::string_view::npos;
  }
}

// A line of 79 '-' at separator, a line of its own: the block head before it,
// if it is the head of blocks looked for.
static void MatchHeadBefore(BlockScan& scan, std::string_view bytes, uint64_t offset, size_t separator) {
  size_t headStart = separator;
  size_t limit = separator > scan.longestHead ? separator - scan.longestHead : 0;
  for (size_t i = 0; i < headLines && headStart != std::string_view::npos; ++i) {
    headStart = LineStartBefore(bytes, headStart, limit, offset == 0);
  }
  if (headStart == std::string_view::npos) return;
  if (scan.onHead) scan.onHead(bytes.substr(headStart, separator - headStart), offset + headStart);
  auto heads = scan.byHead.find(std::string(bytes.substr(headStart, separator - headStart)));
  if (heads == scan.byHead.end()) return;
  for (size_t block : heads->second) {
    if (scan.search->found[block]) continue;
    BlockMatch match{block, separator - headStart, offset + separator};
    if (Advance(scan, match, bytes, offset)) scan.matches.push_back(match);
  }
}

// Every run of 79 '-' holds exactly one byte whose offset in the archive
// leaves 78 when divided by 79, so looking at those alone finds every line
// of '-': the archive is passed over 79 bytes a step.
void ScanArchivePiece(BlockScan& scan, std::string_view bytes, uint64_t offset) {
  std::vector<BlockMatch> going;
  for (BlockMatch& match : scan.matches) {
    if (Advance(scan, match, bytes, offset)) going.push_back(match);
  }
  scan.matches = std::move(going);
  if (scan.byHead.empty()) return;

  size_t n = bytes.size();
  size_t at = static_cast<size_t>((blockRuleLength - 1 + blockRuleLength - offset % blockRuleLength) % blockRuleLength);
  while (at < n) {
    if (bytes[at] != '-') {
      at += blockRuleLength;
      continue;
    }
    size_t start = at;
    while (start > 0 && bytes[start - 1] == '-') --start;
    size_t end = at + 1;
    while (end < n && bytes[end] == '-') ++end;
    // A line that ends in the part this piece shares with the one before
    // was looked at there.
    bool ownLine = end - start == blockRuleLength && end + 2 <= n && bytes.substr(end, 2) == "\r\n";
    if (ownLine && offset + end + 2 > scan.lookedTo) MatchHeadBefore(scan, bytes, offset, start);
    at += blockRuleLength * ((end - at + blockRuleLength - 1) / blockRuleLength);
  }
  scan.lookedTo = offset + n;
}

int OpenArchiveForReading(const std::string& hostPath) {
  OpenRequest request;
  request.access = O_RDONLY;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened, Here::current());
  if (!failure.Failed()) return opened.fd.Release();
  errno = failure.hostErrno != 0 ? failure.hostErrno : EACCES;
  return -1;
}

// The piece read a call.
constexpr size_t pieceSize = 4u << 20;

int FindArchivedBlocks(const std::string& hostPath, BlockSearch& search) {
  BlockScan scan;
  StartBlockScan(scan, search);
  int fd = OpenArchiveForReading(hostPath);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  std::vector<char> buffer(blockSearchOverlap + pieceSize);
  size_t kept = 0;
  uint64_t bufferOffset = 0;  // in the archive, of the buffer's first byte
  int fault = 0;
  for (;;) {
    ssize_t got = HostRead(fd, buffer.data() + kept, pieceSize);
    if (got < 0) {
      fault = errno;
      break;
    }
    if (got == 0) break;
    size_t size = kept + static_cast<size_t>(got);
    ScanArchivePiece(scan, std::string_view(buffer.data(), size), bufferOffset);
    kept = std::min(size, blockSearchOverlap);
    bufferOffset += size - kept;
    std::memmove(buffer.data(), buffer.data() + size - kept, kept);
  }
  HostClose(fd);
  return fault;
}
