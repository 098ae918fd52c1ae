// The QWK packet reader and the hand-off files written from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doshost/text/cp437.h"
#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/qwk_packet.h"
#include "qwkhandoff/selection.h"
#include "tests/support/dos_text.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string cobwebHead = CrLf({"QWKHANDOFF 2.00 message hand-off", "Cobweb BBS", "Sysop: Kati Sysop",
                                     "Tallinn, +372 555 0100", "-", "-", "COBWEB", "12", "1", " ", "03-14-95", "21:07",
                                     "BOB JONES", "ANN SMITH", "Turtle pictures", ""});

// Messages are built into MESSAGES.DAT bytes and read back, so a test can compare the result with
// the fields it put in.
QwkMessages Parse(const std::vector<TestMessage>& messages) { return ParseMessagesDat(QwkMessagesDat(messages)); }

// For tests about a single message. Damage or a wrong count is recorded as a failure, and an empty
// message is returned so that callers don't index an empty vector. EXPECT is used because gtest's
// ASSERT macros need a function returning void.
QwkMessage Only(const TestMessage& message) {
  QwkMessages read = Parse({message});
  EXPECT_TRUE(read.damages.empty());
  EXPECT_EQ(read.messages.size(), 1u);
  return read.messages.empty() ? QwkMessage{} : read.messages[0];
}

std::string HandoffOf(const TestMessage& message) {
  return BuildHandoff(ParseControlDat(QwkControlDat()), "COBWEB", Only(message)).bytes;
}

// The text lines (from line 18 on) of a hand-off file.
std::vector<std::string> TextLinesOf(const std::string& handoff) {
  // Relies on every line, the last one included, ending in CR LF and on at least 17 lines being
  // present. A bare LF or CR stays inside its line, so it can't raise the number of lines found.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < handoff.size()) {
    size_t end = handoff.find("\r\n", at);
    lines.push_back(handoff.substr(at, end - at));
    at = end + 2;
  }
  return std::vector<std::string>(lines.begin() + 17, lines.end());
}

}  // namespace

// The fifth line yields only what follows its comma, with the surrounding spaces trimmed: "0,
// NIGHTOWL " gives "NIGHTOWL".
TEST(QwkControlDat, ReadsTheFiveLines) {
  QwkControl control = ParseControlDat(QwkControlDat("Night Owl BBS", "Portland, OR", "503-555-0199", "Sam", "0, NIGHTOWL "));
  EXPECT_EQ(control.bbsName, "Night Owl BBS");
  EXPECT_EQ(control.city, "Portland, OR");
  EXPECT_EQ(control.phone, "503-555-0199");
  EXPECT_EQ(control.sysop, "Sam");
  EXPECT_EQ(control.bbsId, "NIGHTOWL");
}

// CR LF, a lone LF and a lone CR each end a line. Ctrl-Z ends the whole file, so in the third case
// the city and the ID after it stay empty. Missing lines, or a fifth line without a comma, give
// empty fields and not a failure.
TEST(QwkControlDat, LineEndsCtrlZAndMissingLines) {
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and the B of the next line is one.
  struct Case {
    std::string bytes;
    std::string bbsName, city, bbsId;
  } cases[] = {
      {"A\nB\nC\nD\n1,ID\n", "A", "B", "ID"},
      {"A\rB\rC\rD\r1,ID", "A", "B", "ID"},
      {"A\r\n\x1A" "B\r\nC\r\nD\r\n1,ID\r\n", "A", "", ""},
      {"A\r\nB\r\n", "A", "B", ""},
      {"A\r\nB\r\nC\r\nD\r\nno comma\r\n", "A", "B", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    QwkControl control = ParseControlDat(c.bytes);
    EXPECT_EQ(control.bbsName, c.bbsName);
    EXPECT_EQ(control.city, c.city);
    EXPECT_EQ(control.bbsId, c.bbsId);
  }
}

TEST(QwkMessageText, SplitAtEachLineEndWithoutThePadding) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\xE3two\xE3", {"one", "two"}},
      {"one\xE3two", {"one", "two"}},
      {"one\xE3\xE3   ", {"one", ""}},
      {std::string("one\xE3two\0\0\0", 10), {"one", "two"}},
      {"\xE3\xE3", {"", ""}},
      {"    ", {}},
      {"", {}},
      {"keep  \xE3", {"keep  "}},
      // Padding longer than a word, of both kinds, and text inside a word.
      {"one" + std::string(21, ' '), {"one"}},
      {"two" + std::string(9, ' ') + std::string(8, '\0') + std::string(5, ' '), {"two"}},
      {"x" + std::string(4, ' ') + std::string("\0 \0", 3) + "y" + std::string(16, ' '), {"x    " + std::string("\0 \0", 3) + "y"}},
      {std::string(16, ' '), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitMessageText(c.text), c.lines);
  }
}

TEST(QwkMessagesDat, ReadsTheHeaderFields) {
  TestMessage message;
  message.status = '*';
  message.number = "4711";
  message.referNumber = "4700";
  // The two bytes differ, so reading them in the wrong order would give 0x3412 and fail.
  message.conference = 0x1234;
  QwkMessage read = Only(message);
  EXPECT_EQ(read.status, '*');
  EXPECT_EQ(read.number, "4711");
  EXPECT_EQ(read.date, "03-14-95");
  EXPECT_EQ(read.time, "21:07");
  EXPECT_EQ(read.toName, "BOB JONES");
  EXPECT_EQ(read.fromName, "ANN SMITH");
  EXPECT_EQ(read.subject, "Turtle pictures");
  EXPECT_EQ(read.referNumber, "4700");
  EXPECT_EQ(read.conference, 0x1234);
  // Blocks are counted from 1 and the first holds the packer's notice, so the first message header
  // is in block 2.
  EXPECT_EQ(read.headerBlock, 2u);
  EXPECT_EQ(read.lines, (std::vector<std::string>{"Hello Bob,", "here they are."}));
  EXPECT_FALSE(IsDeleted(read));
}

// The number fields lose their padding, blanks or NULs, on both sides.
TEST(QwkMessagesDat, NumberFieldsTrimmedOnBothSides) {
  struct Case {
    std::string field;
    std::string number;
  } cases[] = {
      {"4700    ", "4700"},
      {"    4700", "4700"},
      {"  47 00 ", "47 00"},
      {std::string("\0 4700\0\0", 8), "4700"},
      {"        ", ""},
      {std::string(8, '\0'), ""},
      {"12345678", "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    TestMessage message;
    message.referNumber = c.field;
    EXPECT_EQ(Only(message).referNumber, c.number);
  }
}

TEST(QwkMessagesDat, TextAcrossBlockBoundaries) {
  // 127 characters and the 0xE3 fill the first text block exactly; a line end
  // as the first byte of a block; a message ending exactly at a block end.
  std::string full(127, 'a');
  TestMessage atBoundary;
  atBoundary.lines = {full, "next"};
  TestMessage lineEndFirst;
  lineEndFirst.lines = {std::string(128, 'b'), "after"};
  TestMessage endsAtBlockEnd;
  // 255 characters and the 0xE3 make 256 bytes, exactly two blocks with no padding. The message
  // after it shows that the reader doesn't step one block too far.
  endsAtBlockEnd.lines = {std::string(255, 'c')};
  ASSERT_EQ(QwkText(endsAtBlockEnd).size(), 256u);
  QwkMessages read = Parse({atBoundary, lineEndFirst, endsAtBlockEnd, atBoundary});
  ASSERT_TRUE(read.damages.empty());
  ASSERT_EQ(read.messages.size(), 4u);
  EXPECT_EQ(read.messages[0].lines, atBoundary.lines);
  EXPECT_EQ(read.messages[1].lines, lineEndFirst.lines);
  EXPECT_EQ(read.messages[2].lines, endsAtBlockEnd.lines);
  EXPECT_EQ(read.messages[3].lines, atBoundary.lines);
  // The first two messages take three blocks each, a header and two of text (133 and 135 bytes,
  // rounded up to 256), so the third header is in block 2 + 3 + 3 = 8.
  EXPECT_EQ(read.messages[2].headerBlock, 2u + 3 + 3);
}

TEST(QwkMessagesDat, BytesAbove127PassUnchanged) {
  std::string high;
  for (int c = 128; c < 256; ++c) {
    // 0xE3 is left out because it is the line end inside message text and would split the line.
    if (c != 0xE3) high += static_cast<char>(c);
  }
  TestMessage message;
  message.lines = {high, "\xC9\xCD\xBB caf\x82"};
  message.fromName = "J\x94rg \x8E" "cker";
  QwkMessage read = Only(message);
  EXPECT_EQ(read.lines, message.lines);
  EXPECT_EQ(read.fromName, message.fromName);
}

// A bad block count can't tell where the next message starts, yet the reader must find it. One
// damage entry and two good messages show that the bad message's text blocks are neither reported
// as further damaged headers nor read as messages.
TEST(QwkMessagesDat, DamagedHeadersAreReportedAndSkipped) {
  struct Case {
    std::string blockCount;
    std::string fault;
  } cases[] = {
      {"0", "block count is 0"},
      {"  x1  ", "block count \"  x1  \" is not a number"},
      {"", "block count \"      \" is not a number"},
      {"99", "block count 99 reaches past the end of MESSAGES.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockCount);
    TestMessage good;
    good.number = "1";
    TestMessage bad;
    bad.number = "2";
    // Forty numbered lines come to 311 bytes, so three text blocks lie between the bad header and
    // the next good one.
    bad.lines = NumberedLines(40);
    // The empty case is written as six spaces, which is also how its expected fault quotes it.
    bad.blockCount = c.blockCount.empty() ? "      " : c.blockCount;
    TestMessage after;
    after.number = "3";
    QwkMessages read = Parse({good, bad, after});
    ASSERT_EQ(read.damages.size(), 1u);
    // The place is given as conference/number and block. The good message fills blocks 2 and 3, so
    // the bad header is in block 4.
    EXPECT_EQ(read.damages[0].what, "message 12/2 (block 4): " + c.fault + "; skipped");
    ASSERT_EQ(read.messages.size(), 2u);
    EXPECT_EQ(read.messages[0].number, "1");
    EXPECT_EQ(read.messages[1].number, "3");
    EXPECT_EQ(read.messages[1].lines, after.lines);
  }
}

// The reader keeps deleted messages and only marks them. Leaving them out is up to ChooseMessages,
// which still needs them for a selection that names one.
TEST(QwkMessagesDat, DeletedMessagesAreRead) {
  TestMessage deleted;
  deleted.activeFlag = 226;
  QwkMessage read = Only(deleted);
  EXPECT_TRUE(IsDeleted(read));
}

TEST(QwkMessagesDat, NoticeOnlyAndEmptyFileHoldNoMessages) {
  EXPECT_TRUE(ParseMessagesDat(QwkNoticeBlock()).messages.empty());
  EXPECT_TRUE(ParseMessagesDat("").messages.empty());
}

TEST(Handoff, ByteForByte) {
  EXPECT_EQ(HandoffOf(TestMessage{}), cobwebHead + "2\r\nHello Bob,\r\nhere they are.\r\n");
}

// Without a phone number the separating comma goes too, and the next line must be the "-"
// placeholder.
TEST(Handoff, DetailIsTheCityAloneWithoutAPhone) {
  QwkControl control = ParseControlDat(QwkControlDat("Cobweb BBS", "Tallinn", ""));
  std::string handoff = BuildHandoff(control, "COBWEB", Only(TestMessage{})).bytes;
  EXPECT_NE(handoff.find("\r\nTallinn\r\n-\r\n"), std::string::npos) << handoff;
}

// A hand-off text line holds at most 255 characters. Longer ones are cut there with nothing lost
// or added: 600 becomes 255, 255 and 90, while exactly 255 stays whole.
TEST(Handoff, LongLinesContinueOnTheNextLine) {
  std::string long600(600, 'x');
  // A running alphabet makes a piece cut at the wrong place differ. With 600 equal characters, an
  // overlap or a swap of equal-sized pieces would go unseen.
  for (size_t i = 0; i < long600.size(); ++i) long600[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string line;
    std::vector<std::string> handoffLines;
  } cases[] = {
      {"", {""}},
      {std::string(255, 'y'), {std::string(255, 'y')}},
      {std::string(256, 'y'), {std::string(255, 'y'), "y"}},
      {long600, {long600.substr(0, 255), long600.substr(255, 255), long600.substr(510)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.size());
    TestMessage message;
    message.lines = {"before", c.line, "after"};
    std::vector<std::string> expected = {"before"};
    expected.insert(expected.end(), c.handoffLines.begin(), c.handoffLines.end());
    expected.push_back("after");
    std::string handoff = HandoffOf(message);
    EXPECT_EQ(TextLinesOf(handoff), expected);
    EXPECT_NE(handoff.find("\r\n" + std::to_string(expected.size()) + "\r\nbefore\r\n"), std::string::npos);
  }
}

// CR and Ctrl-Z would end a line or the file for a reader of the hand-off. In the subject and the
// text each becomes a space, and a CR as status becomes "?". A lone LF passes through, so the line
// "\r\n" comes out as a space and an LF.
TEST(Handoff, CrAndCtrlZNeitherEndNorSplit) {
  TestMessage message;
  message.status = '\r';
  message.subject = "Sub\rject\x1A";
  message.lines = {"one\rtwo", "three\x1A" "four", "\r\n"};
  std::string expected = cobwebHead;
  // The "03" of the date makes the search hit the status line. Only the five bytes before it are
  // replaced.
  expected.replace(expected.find("\r\n \r\n03"), 5, "\r\n?\r\n");
  expected.replace(expected.find("Turtle pictures"), 15, "Sub ject ");
  EXPECT_EQ(HandoffOf(message), expected + "3\r\none two\r\nthree four\r\n \n\r\n");
}

// Exactly 32767 lines fit without a cut. From 32768 on the rest is dropped, the cut flag is set,
// and both textLines and the count line give the number written, not the message's own length.
TEST(Handoff, CutAt32767LinesAndOnlyThere) {
  for (size_t lines : {32767u, 32768u, 40000u}) {
    SCOPED_TRACE(lines);
    TestMessage message;
    message.lines = NumberedLines(lines);
    HandoffText handoff = BuildHandoff(ParseControlDat(QwkControlDat()), "COBWEB", Only(message));
    EXPECT_EQ(handoff.cut, lines > 32767);
    EXPECT_EQ(handoff.textLines, 32767u);
    std::vector<std::string> text = TextLinesOf(handoff.bytes);
    ASSERT_EQ(text.size(), 32767u);
    EXPECT_EQ(text.back(), "Line 32767");
    EXPECT_NE(handoff.bytes.find("\r\n32767\r\nLine 1\r\n"), std::string::npos);
  }
}

TEST(Handoff, FourHundredLines) {
  TestMessage message;
  message.lines = NumberedLines(400);
  std::string handoff = HandoffOf(message);
  // The 5 is the length of "400\r\n".
  EXPECT_EQ(handoff.substr(0, cobwebHead.size() + 5), cobwebHead + "400\r\n");
  EXPECT_EQ(TextLinesOf(handoff), message.lines);
}

// The ID from CONTROL.DAT wins over the file name, and either is cut to 8 characters with its case
// kept. A trailing slash names the directory before it, and a name that starts with its only dot
// has no extension to remove.
TEST(PacketId, FromTheBbsIdElseTheFileName) {
  struct Case {
    std::string bbsId, path, packetId;
  } cases[] = {
      {"COBWEB", "/x/OTHER.QWK", "COBWEB"},
      {"LONGERTHAN8", "/x/OTHER.QWK", "LONGERTH"},
      {"", "/x/NIGHTOWL.QWK", "NIGHTOWL"},
      {"", "packets/nightowl.qw1", "nightowl"},
      {"", "NIGHTOWL2.QWK", "NIGHTOWL"},
      {"", "/x/DIRPKT/", "DIRPKT"},
      {"", "/x/.QWK", ".QWK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QwkControl control;
    control.bbsId = c.bbsId;
    EXPECT_EQ(PacketIdOf(control, c.path), c.packetId);
  }
}

// Empty names, path separators, colons, control characters and more than 8 characters are refused.
// Bytes above 127 are accepted.
TEST(PacketId, OnlyPlainNamesNameAnArchive) {
  for (const char* usable : {"COBWEB", "a", "..", "\x8E" "BB"}) EXPECT_TRUE(PacketIdIsUsable(usable)) << usable;
  for (const char* unusable : {"", "../x", "a\\b", "C:X", "a\tb", "123456789"})
    EXPECT_FALSE(PacketIdIsUsable(unusable)) << unusable;
}

TEST(Selections, ParseBothForms) {
  struct Case {
    std::string text;
    bool valid;
    uint16_t conference;
    bool whole;
    std::string number;
  } cases[] = {
      {"12/4711", true, 12, false, "4711"}, {"0", true, 0, true, ""},      {"65535/1", true, 65535, false, "1"},
      {"007/x", true, 7, false, "x"},       {"65536", false, 0, false, ""}, {"12/", false, 0, false, ""},
      {"/1", false, 0, false, ""},          {"a/1", true, 0, false, ""},   {"-1", true, 0, false, ""},
      {"", false, 0, false, ""},            {"00000000000012", true, 12, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Selection selection{};
    ASSERT_EQ(ParseSelection(c.text, selection), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(selection.byName, c.text[0] < '0' || c.text[0] > '9');  // a name, resolved with the packet
    EXPECT_EQ(selection.conference, c.conference);
    EXPECT_EQ(selection.wholeConference, c.whole);
    EXPECT_EQ(selection.number, c.number);
  }
}

// The packet holds 12/1, 12/2 (deleted), 5/3 and 12/007, at indexes 0 to 3.
TEST(Selections, DeletedOnlyWhenNamedOneByOne) {
  std::vector<TestMessage> built(4);
  built[0].number = "1";
  built[1].number = "2";
  built[1].activeFlag = 226;
  built[2].number = "3";
  built[2].conference = 5;
  built[3].number = "007";
  QwkMessages read = Parse(built);
  auto choose = [&](std::vector<std::string> texts) {
    std::vector<Selection> selections;
    for (const std::string& text : texts) {
      Selection selection{};
      EXPECT_TRUE(ParseSelection(text, selection));
      selections.push_back(selection);
    }
    return ChooseMessages(read.messages, selections);
  };
  // No selection means the whole packet without its deleted messages, and "12" likewise passes
  // over 12/2. Naming 12/2 brings it in.
  EXPECT_EQ(choose({}), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(choose({"12"}), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(choose({"12/2"}), (std::vector<size_t>{1}));
  // Results come in packet order whatever the order asked for, a message named twice appears once,
  // and "7" matches "007" because numbers compare by value.
  EXPECT_EQ(choose({"5", "12/7", "12/1", "12/1"}), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(choose({"12/4"}), (std::vector<size_t>{}));
}

// Each byte at each place of fields of every length up to more than two
// of the eight bytes looked at together: only the printable ASCII ones
// stay as they are.
TEST(MessageList, EveryByteAnywhereInALongFieldIsItsGlyph) {
  UseUtf8Glyphs(false);
  const std::string letters = "ABCDEFGHIJKLMNOPQRS";
  for (size_t size = 1; size <= letters.size(); ++size) {
    const std::string plain = letters.substr(0, size);
    for (int byte = 0; byte < 256; ++byte) {
      for (size_t at = 0; at < plain.size(); ++at) {
        std::string field = plain;
        field[at] = static_cast<char>(byte);
        std::string expected = plain;
        expected[at] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : Cp437ToAscii(static_cast<uint8_t>(byte));
        ASSERT_EQ(TerminalText(field), expected) << "byte " << byte << " at " << at << " of " << size;
      }
    }
  }
}

TEST(MessageList, GlyphsInUtf8AndAsciiElsewhere) {
  TestMessage message;
  message.fromName = "J\x94rg";
  message.subject = "\xC9\xCD\xBB\x07";
  message.activeFlag = 226;
  QwkMessage read = Only(message);
  UseUtf8Glyphs(true);
  std::string utf8 = ListLine(read, {}, WideListWidths({read}, {}));
  UseUtf8Glyphs(false);
  std::string ascii = ListLine(read, {}, WideListWidths({read}, {}));
  EXPECT_EQ(utf8, "   12  1          D  03-14-95  21:07  J\u00F6rg                       BOB JONES                  "
                  "\u2554\u2550\u2557\u2022");
  EXPECT_EQ(ascii.find_first_of("\x07\x94"), std::string::npos);
  EXPECT_EQ(ListHeaderLine(WideListWidths({read}, {})).substr(0, 18), " Conf  Number   St");
}

// Entry names match in any case, and entries the reader doesn't need are ignored. An empty "found"
// means success; otherwise it holds the fault as text.
TEST(PacketFiles, ZipEntriesWithoutRegardToCase) {
  std::string zip = ZipOf({{"control.dat", QwkControlDat()}, {"Messages.Dat", QwkMessagesDat({TestMessage{}})},
                           {"PERSONAL.NDX", "x"}});
  PacketFiles files;
  EXPECT_EQ(ReadZipPacketFromMemory(zip.data(), zip.size(), files).found, "");
  EXPECT_EQ(files.controlDat, QwkControlDat());
  EXPECT_EQ(files.messagesDat, QwkMessagesDat({TestMessage{}}));
}

TEST(PacketFiles, BadZipPackets) {
  std::string messages = QwkMessagesDat({TestMessage{}});
  struct Case {
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"", "it is not a ZIP file"},
      {"This is a text file, not a packet.\r\n", "it is not a ZIP file"},
      {ZipOf({{"MESSAGES.DAT", messages}}), "it holds no CONTROL.DAT"},
      {ZipOf({{"CONTROL.DAT", QwkControlDat()}}), "it holds no MESSAGES.DAT"},
      {ZipOf({{"README", "x"}}), "it holds no CONTROL.DAT and no MESSAGES.DAT"},
      {ZipOf({{"CONTROL.DAT", std::string(maxControlDatSize + 1, 'x')}, {"MESSAGES.DAT", messages}}),
       "CONTROL.DAT is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    PacketFiles files;
    EXPECT_EQ(ReadZipPacketFromMemory(c.bytes.data(), c.bytes.size(), files).found, c.fault);
  }
}

// The extra 128 bytes keep the size a whole number of blocks, so the bound is the only thing wrong
// with the entry. The last check shows that unpacking stops there and doesn't fill memory first.
TEST(PacketFiles, AZipBombStopsAtTheBound) {
  // Zeros deflate to almost nothing: a small file that unpacks past the bound.
  std::string zip = ZipOf({{"CONTROL.DAT", QwkControlDat()}, {"MESSAGES.DAT", std::string(maxMessagesDatSize + 128, '\0')}});
  ASSERT_LT(zip.size(), 1024u * 1024);
  PacketFiles files;
  EXPECT_EQ(ReadZipPacketFromMemory(zip.data(), zip.size(), files).found, "MESSAGES.DAT is larger than 67108864 bytes");
  EXPECT_LE(files.messagesDat.size(), maxMessagesDatSize);
}

// The default packet is three blocks (notice, header, text), 384 bytes, and the added "x" makes it
// 385.
TEST(PacketFiles, MessagesDatMustBeWholeBlocks) {
  TempDir dir;
  WriteFileBytes(dir.File("CONTROL.DAT"), QwkControlDat());
  WriteFileBytes(dir.File("MESSAGES.DAT"), QwkMessagesDat({TestMessage{}}) + "x");
  PacketFiles files;
  EXPECT_EQ(ReadPacketFiles(dir.path.string(), files).found, "MESSAGES.DAT is 385 bytes, not a whole number of 128-byte blocks");
}

// Needs a file system that tells case apart, or the second write would replace the first. The
// exact name wins over "control.dat", while "messages.DAT" is found as there is no exact match.
TEST(PacketFiles, DirectoryPacketExactNameFirst) {
  TempDir dir;
  WriteFileBytes(dir.File("control.dat"), "lower");
  WriteFileBytes(dir.File("CONTROL.DAT"), QwkControlDat());
  WriteFileBytes(dir.File("messages.DAT"), QwkNoticeBlock());
  PacketFiles files;
  EXPECT_EQ(ReadPacketFiles(dir.path.string(), files).found, "");
  EXPECT_EQ(files.controlDat, QwkControlDat());
  EXPECT_EQ(files.messagesDat, QwkNoticeBlock());
}

// A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
// here. A reader that opened it that way would hang instead of failing.
TEST(PacketFiles, AFifoInADirectoryPacketDoesNotHang) {
  TempDir dir;
  WriteFileBytes(dir.File("CONTROL.DAT"), QwkControlDat());
  ASSERT_EQ(mkfifo(dir.File("MESSAGES.DAT").c_str(), 0600), 0);
  PacketFiles files;
  EXPECT_EQ(ReadPacketFiles(dir.path.string(), files).found, "MESSAGES.DAT is not a regular file");
}

TEST(PacketFiles, MissingPacket) {
  PacketFiles files;
  EXPECT_EQ(ReadPacketFiles("/nonexistent/NOPE.QWK", files).found, "it cannot be opened: No such file or directory");
}

TEST(NightOwlPacket, WhatARealPackerWrote) {
  fs::path packet = fs::path(QWK_FIXTURE_DIR) / "NIGHTOWL.QWK";
  ASSERT_TRUE(fs::exists(packet)) << "the committed NIGHTOWL.QWK fixture is missing";
  PacketFiles files;
  ASSERT_EQ(ReadPacketFiles(packet.string(), files).found, "");
  QwkControl control = ParseControlDat(files.controlDat);
  EXPECT_EQ(control.bbsName, "Night Owl BBS");
  EXPECT_EQ(control.bbsId, "NIGHTOWL");
  QwkMessages read = ParseMessagesDat(files.messagesDat);
  EXPECT_TRUE(read.damages.empty());
  ASSERT_EQ(read.messages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // This packer numbers from 0 and uses conference 0, so neither value may be taken to mean
    // "missing".
    EXPECT_EQ(read.messages[i].number, std::to_string(i));
    EXPECT_EQ(read.messages[i].conference, 0);
    EXPECT_EQ(read.messages[i].status, '+');
    EXPECT_EQ(read.messages[i].lines.back(), "");  // the packer ends the text with an empty line
  }
  // The name is cut off at 25 characters, the width of the header field.
  EXPECT_EQ(read.messages[0].toName, "Bob Jones <bob@example.or");
  EXPECT_EQ(read.messages[1].subject, "Modem settings for 14400");

  // The 300-character line is handed over as 255 and 45.
  std::string handoff = BuildHandoff(control, "NIGHTOWL", read.messages[1]).bytes;
  std::vector<std::string> text = TextLinesOf(handoff);
  // One extra line in all means that just one line was split and the others passed whole.
  EXPECT_EQ(text.size(), read.messages[1].lines.size() + 1);
  bool found = false;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i].size() == 255 && text[i + 1].size() == 45) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_NE(handoff.find("\r\nPortland, OR, 503-555-0199\r\n"), std::string::npos);

  size_t most = 0;
  for (const QwkMessage& message : read.messages) most = std::max(most, message.lines.size());
  // Makes sure the fixture holds a message long enough to run over many blocks.
  EXPECT_GE(most, 120u);
}
