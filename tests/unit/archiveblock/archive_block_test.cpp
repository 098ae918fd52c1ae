// The archive's block: the writer's bytes, and the strict reader of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archiveblock/block_reader.h"
#include "archiveblock/block_writer.h"
#include "tests/support/test_files.h"

using namespace std::string_literals;

// ---------------------------------------------------------------- the writer

TEST(ArchiveTexts, ConferenceNumberCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"12", "    12"},     {"123AB", "   123"}, {"1A2", "   1A2"}, {"ABC", "      "},
      {"", "      "},       {"123456", "123456"}, {"12 ", "    12"}, {"A12B3x", " A12B3"},
      {"007", "   007"},    {"9\xFD", "     9"},
  };
  for (const auto& [number, cleaned] : cases) {
    EXPECT_EQ(CleanConferenceNumber(number), cleaned) << number;
  }
}

TEST(ArchiveTexts, EveryStatusText) {
  const std::pair<uint8_t, std::string> cases[] = {
      {' ', "Public/Unread"},   {'-', "Public/Read"},    {'*', "Private/Unread"},  {'+', "Private/Read"},
      {'~', "Comment/Unread"},  {'`', "Comment/Unread"}, {'%', "SPasswd/Unread"},  {'^', "SPasswd/Read"},
      {'!', "GPasswd/Unread"},  {'#', "GPasswd/Read"},   {'$', "GPasswd/ALL"},     {'Z', "Unknown [Z]"},
      {0x1A, "Unknown [\x1A]"}, {0xFD, "Unknown [\xFD]"}, {0x00, "Unknown [\0]"s},
  };
  for (const auto& [status, saveType] : cases) {
    EXPECT_EQ(SaveTypeText(status), saveType) << int(status);
  }
}

const BlockHead sampleHead{"ANN SMITH", "BOB JONES", "12", "345", "340", "Turtle pictures", "03-14-95", "21:07", '-'};

TEST(ArchiveBlockWriter, GoldenBytes) {
  std::string written;
  AppendArchiveHeader(written, "Cobweb BBS", "Tallinn");
  AppendBlockHead(written, sampleHead);
  AppendRuleLine(written, '-');
  AppendBlockTextLine(written, "Hello Bob,");
  AppendBlockTextLine(written, std::string(300, 'x'));
  AppendRuleLine(written, '=');
  const std::string hyphens(79, '-');
  const std::string equals(79, '=');
  const std::string golden =
      "Zelvane 2.00 message archive\r\n" + hyphens + "\r\n" + "Source: Cobweb BBS (Tallinn).\r\n" + equals + "\r\n" +
      "From: ANN SMITH                       To: BOB JONES\r\n"
      "Conf & Msg Num:     12/345            Refer Num: 340\r\n"
      "Subject: Turtle pictures              Posted: 03-14-95 (21:07)\r\n"
      "Save type: DeLuxe\xFD Public/Read\r\n" +
      hyphens + "\r\n" + "Hello Bob,\r\n" + std::string(255, 'x') + "\r\n" + equals + "\r\n";
  EXPECT_EQ(written, golden);
}

TEST(ArchiveBlockWriter, TheSmallestBlock) {
  std::string written;
  AppendBlockHead(written, BlockHead{"", "", "", "", "", "", "", "", '-'});
  AppendRuleLine(written, '-');
  AppendRuleLine(written, '=');
  EXPECT_EQ(written.size(), blockBytesAtLeast);
}

// ---------------------------------------------------------------- the reader

static std::string Header() {
  std::string header;
  AppendArchiveHeader(header, "Cobweb BBS", "Tallinn");
  return header;
}

static std::string Block(const BlockHead& head, const std::vector<std::string>& text) {
  std::string block;
  AppendBlockHead(block, head);
  AppendRuleLine(block, '-');
  for (const std::string& line : text) AppendBlockTextLine(block, line);
  AppendRuleLine(block, '=');
  return block;
}

struct Piece {
  PieceKind kind;
  uint64_t offset;
  uint64_t length;
  std::vector<std::string> text;
  bool operator==(const Piece&) const = default;
};

static std::vector<Piece> PiecesOf(const std::string& archive, std::vector<ArchivePiece>* whole = nullptr) {
  TempDir dir;
  WriteFileBytes(dir.File("A.ZV"), archive);
  int fd = open(dir.File("A.ZV").c_str(), O_RDONLY);
  ArchiveSource source;
  StartArchiveSource(source, fd, archive.size());
  std::vector<Piece> pieces;
  ArchivePiece piece;
  while (NextArchivePiece(source, piece, true)) {
    pieces.push_back(Piece{piece.kind, piece.offset, piece.length, piece.block.text});
    if (whole) whole->push_back(piece);
  }
  EXPECT_EQ(source.error, 0);
  close(fd);
  return pieces;
}

TEST(ArchiveBlockReader, GivesBackWhatWasWritten) {
  BlockHead unknown = sampleHead;
  unknown.status = 0x1A;
  unknown.conferenceNumber = "1A2";
  unknown.fromUser = "";
  unknown.referNumber = "";
  const std::string block1 = Block(sampleHead, {"Hello Bob,", "", "here they are."});
  const std::string block2 = Block(unknown, {});
  const std::string archive = Header() + block1 + block2;
  std::vector<ArchivePiece> pieces;
  PiecesOf(archive, &pieces);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].kind, PieceKind::Header);
  const ReadBlock& first = pieces[1].block;
  EXPECT_EQ(pieces[1].kind, PieceKind::Block);
  EXPECT_EQ(first.fromUser, "ANN SMITH");
  EXPECT_EQ(first.toUser, "BOB JONES");
  EXPECT_EQ(first.conference, "12");
  EXPECT_EQ(first.messageNumber, "345");
  EXPECT_EQ(first.referNumber, "340");
  EXPECT_EQ(first.subjectLine, "Turtle pictures");
  EXPECT_EQ(first.postedDate, "03-14-95");
  EXPECT_EQ(first.postedTime, "21:07");
  EXPECT_EQ(first.saveType, "Public/Read");
  EXPECT_EQ(first.text, (std::vector<std::string>{"Hello Bob,", "", "here they are."}));
  const ReadBlock& second = pieces[2].block;
  EXPECT_EQ(second.conference, "1A2");
  EXPECT_EQ(second.fromUser, "");
  EXPECT_EQ(second.saveType, "Unknown [\x1A]");
  EXPECT_TRUE(second.text.empty());
  EXPECT_EQ(pieces[2].offset + pieces[2].length, archive.size());
  EXPECT_NE(pieces[1].hash, pieces[2].hash);
}

TEST(ArchiveBlockReader, StrictAboutEverythingElse) {
  const std::string block = Block(sampleHead, {"Hello Bob,"});
  const std::string ruleText = Block(sampleHead, {"above", std::string(79, '='), "below"});
  std::string shifted = block;
  shifted.erase(shifted.find("To: ") - 1, 1);  // "To:" in column 38
  const std::string cut = block.substr(0, block.size() - 83);  // in its last text line
  const std::string unclosed = block.substr(0, block.size() - 81);  // the closing line lost
  const std::string junk = "hand-typed note\r\n";
  const std::string header = Header();
  const uint64_t h = header.size();
  const uint64_t b = block.size();
  struct Case {
    const char* what;
    std::string archive;
    std::vector<Piece> pieces;
  };
  const std::vector<std::string> hello = {"Hello Bob,"};
  const Case cases[] = {
      {"Ctrl-Z tail", header + block + "\x1A", {{PieceKind::Header, 0, h, {}}, {PieceKind::Block, h, b, hello},
                                                {PieceKind::Tail, h + b, 1, {}}}},
      {"a Ctrl-Z far from the end is no tail", "\x1A\r\n" + std::string(200, 'y') + "\r\n" + block,
       {{PieceKind::NotABlock, 0, 205, {}}, {PieceKind::Block, 205, b, hello}}},
      {"block cut at the end", header + block + cut,
       {{PieceKind::Header, 0, h, {}}, {PieceKind::Block, h, b, hello}, {PieceKind::NotABlock, h + b, cut.size(), {}}}},
      {"unclosed block before another", unclosed + block,
       {{PieceKind::NotABlock, 0, unclosed.size(), {}}, {PieceKind::Block, unclosed.size(), b, hello}}},
      {"text after a block's closing line", block + junk + block,
       {{PieceKind::Block, 0, b, hello}, {PieceKind::NotABlock, b, junk.size(), {}},
        {PieceKind::Block, b + junk.size(), b, hello}}},
      {"a line of '=' inside the text", ruleText + block,
       {{PieceKind::Block, 0, ruleText.size(), {"above", std::string(79, '='), "below"}},
        {PieceKind::Block, ruleText.size(), b, hello}}},
      {"a head one column off", shifted + block,
       {{PieceKind::NotABlock, 0, shifted.size(), {}}, {PieceKind::Block, shifted.size(), b, hello}}},
      {"a text line longer than the writer writes",
       block.substr(0, block.size() - 81 - 12) + std::string(256, 'z') + "\r\n" + block.substr(block.size() - 81),
       {{PieceKind::NotABlock, 0, b - 12 + 258, {}}}},
      {"no line end at the end", block + "From: ", {{PieceKind::Block, 0, b, hello}, {PieceKind::NotABlock, b, 6, {}}}},
      {"archives joined", block + header + block,
       {{PieceKind::Block, 0, b, hello}, {PieceKind::Header, b, h, {}}, {PieceKind::Block, b + h, b, hello}}},
  };
  for (const Case& c : cases) EXPECT_EQ(PiecesOf(c.archive), c.pieces) << c.what;
}

// Lines across the reader's pieces of the file: every block still read,
// whichever byte of it a piece ends at.
TEST(ArchiveBlockReader, BlocksAcrossReads) {
  std::string archive = Header();
  size_t blocks = 0;
  while (archive.size() < (3u << 20)) {
    archive += Block(sampleHead, {std::string(blocks % 200, 'q'), "line\rwith a lone CR", "and a lone\nLF"});
    ++blocks;
  }
  std::vector<ArchivePiece> pieces;
  PiecesOf(archive, &pieces);
  ASSERT_EQ(pieces.size(), blocks + 1);
  for (size_t i = 1; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].kind, PieceKind::Block) << i;
    ASSERT_EQ(pieces[i].block.text.size(), 3u) << i;
    ASSERT_EQ(pieces[i].block.text[1], "line\rwith a lone CR") << i;
  }
}
