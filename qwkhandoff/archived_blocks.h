// The messages an archive holds already. A message counts as archived only
// when the archive holds, starting on a line of its own, every byte of the
// block STOWMAIL would write for it now: what the text of other blocks
// says, or a block of the same head with other text, does not count.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The block STOWMAIL writes for this hand-off file, read by STOWMAIL's
// rules: its four head lines, the line of '-', the text lines and the line
// of '=', each with its CR LF.
std::string StowedBlockOf(std::string_view handoff);

// Which of blocks (each a block as StowedBlockOf makes it) the archive
// holds: found[i] for blocks[i].
struct BlockSearch {
  std::vector<std::string> blocks;
  std::vector<bool> found;
};

// A search through an archive given piece by piece, in order: each piece
// begins with the last blockSearchOverlap bytes of the one before (or at
// the archive's start), so a block's head lies whole in one piece while
// its text may run over many.
constexpr size_t blockSearchOverlap = 1024;

// A block whose head was found: at bytes of it matched so far, and the
// archive's offset of the next byte to compare.
struct BlockMatch {
  size_t block;
  size_t at;
  uint64_t next;
};

struct BlockScan {
  BlockSearch* search = nullptr;
  std::unordered_map<std::string, std::vector<size_t>> byHead;  // head lines -> blocks
  size_t longestHead = 0;
  std::vector<BlockMatch> matches;
  uint64_t lookedTo = 0;  // the lines of '-' that end by here were looked at
  // Told of every block head the scan passes (the four lines and where
  // they start), wanted or not, once each.
  std::function<void(std::string_view head, uint64_t offset)> onHead;
};

void StartBlockScan(BlockScan& scan, BlockSearch& search);
// bytes: the piece of the archive that starts at offset.
void ScanArchivePiece(BlockScan& scan, std::string_view bytes, uint64_t offset);

// The one place the archive is opened for reading, as STOWMAIL opens it: a
// planted link, FIFO or device is no archive (-1, errno EACCES); -1 with
// ENOENT when there is none. The descriptor, else.
int OpenArchiveForReading(const std::string& hostPath);

// The archive at hostPath read once from start to end, in pieces, into
// search.found; nothing found when there is no such file. 0, or the errno
// of the call that failed.
int FindArchivedBlocks(const std::string& hostPath, BlockSearch& search);
