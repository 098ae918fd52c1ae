// A strict reader of the .ZV archive: the header (at the start, or where
// two archives were joined), each block exactly as
// block_writer.h makes it, a Ctrl-Z tail left by a DOS program, and any
// other text as text that is no block. Nothing is guessed: a block is one
// only when writing its fields again gives its bytes.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A line of the archive without its CR LF. A line longer than any the
// writer makes is kept only in part (overlong).
struct ArchiveLine {
  std::string text;
  uint64_t offset = 0;
  uint64_t length = 0;  // in the archive, CR LF included
  bool ended = false;   // by CR LF
  bool overlong = false;
};

// The archive open at fd, read with pread in pieces up to size (what it
// held when opened), and the lines looked at ahead.
struct ArchiveSource {
  int fd = -1;
  uint64_t size = 0;
  uint64_t readTo = 0;
  std::string buffer;
  size_t at = 0;
  int error = 0;  // errno of a read that failed
  std::deque<ArchiveLine> ahead;
};

enum class PieceKind { Header, Block, NotABlock, Tail };

// A block's fields as it holds them; conference without its blanks.
struct ReadBlock {
  std::string fromUser;
  std::string toUser;
  std::string conference;
  std::string messageNumber;
  std::string referNumber;
  std::string subjectLine;
  std::string postedDate;
  std::string postedTime;
  std::string saveType;
  std::vector<std::string> text;  // when asked for
};

struct ArchivePiece {
  PieceKind kind = PieceKind::NotABlock;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t hash = 0;  // of a block's bytes: 64-bit FNV-1a
  ReadBlock block;
};

void StartArchiveSource(ArchiveSource& source, int fd, uint64_t size);
// The next piece from the start: false at the end, and when a read failed
// (source.error). keepText: a block's text lines into piece.block.text.
bool NextArchivePiece(ArchiveSource& source, ArchivePiece& piece, bool keepText);
