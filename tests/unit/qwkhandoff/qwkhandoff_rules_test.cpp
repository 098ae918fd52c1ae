// QWKHANDOFF's rules: its command line, the list's widths, the character
// sets of packets, the blocks an archive holds and where --stow writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qwkhandoff/archived_blocks.h"
#include "qwkhandoff/arguments.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/reports.h"
#include "qwkhandoff/stow_mode.h"
#include "tests/support/dos_text.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

TEST(QwkArguments, TheWorkAndItsSettings) {
  struct Case {
    std::vector<std::string> words;
    Work work;
    std::string packet;
    std::string directory;
    size_t selections;
    std::string charset;
    bool wide;
    bool again;
  } cases[] = {
      {{"P.QWK"}, Work::List, "P.QWK", "", 0, "cp437", false, false},
      {{"--wide", "P.QWK"}, Work::List, "P.QWK", "", 0, "cp437", true, false},
      {{"P.QWK", "--wide"}, Work::List, "P.QWK", "", 0, "cp437", true, false},
      {{"P.QWK", "12/1", "--charset", "latin1"}, Work::Handoff, "P.QWK", "", 1, "latin1", false, false},
      {{"--stow", "A", "P.QWK"}, Work::Stow, "P.QWK", "A", 0, "cp437", false, false},
      {{"--charset", "utf-8", "--stow", "A", "--again", "P.QWK", "1", "2/3"}, Work::Stow, "P.QWK", "A", 2, "utf-8",
       false, true},
      // The word after --stow is the directory, whatever it looks like.
      {{"--stow", "--wide", "P.QWK"}, Work::Stow, "P.QWK", "--wide", 0, "cp437", false, false},
      {{"-", "1/1"}, Work::Handoff, "-", "", 1, "cp437", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " ... " + c.words.back());
    Arguments arguments;
    ArgumentsRead read = ReadArguments(c.words, arguments);
    ASSERT_EQ(read.verdict, ArgumentsVerdict::Go) << read.fault;
    EXPECT_EQ(arguments.work, c.work);
    EXPECT_EQ(arguments.packet, c.packet);
    EXPECT_EQ(arguments.directory, c.directory);
    EXPECT_EQ(arguments.selections.size(), c.selections);
    EXPECT_EQ(arguments.charset, c.charset);
    EXPECT_EQ(arguments.wide, c.wide);
    EXPECT_EQ(arguments.again, c.again);
  }
}

TEST(QwkArguments, HelpVersionAndWhatIsRefused) {
  struct Case {
    std::vector<std::string> words;
    ArgumentsVerdict verdict;
    std::string fault;
  } cases[] = {
      {{"-h"}, ArgumentsVerdict::Help, ""},
      {{"P.QWK", "--help"}, ArgumentsVerdict::Help, ""},
      {{"--version", "--bogus"}, ArgumentsVerdict::Version, ""},
      {{"--bogus", "--version"}, ArgumentsVerdict::Wrong, "unknown option --bogus"},
      {{"--stow", "-h", "P.QWK"}, ArgumentsVerdict::Go, ""},  // a directory named -h
      {{"P.QWK", "-"}, ArgumentsVerdict::Wrong, "\"-\" is neither CONF/NUMBER nor CONF"},
      {{"--charset", "", "P.QWK"}, ArgumentsVerdict::Wrong, "--charset needs the name of a character set"},
      {{"--charset", "a", "--charset", "b", "P.QWK"}, ArgumentsVerdict::Wrong, "--charset is given twice"},
      {{"--again", "P.QWK", "1/1"}, ArgumentsVerdict::Wrong, "--again belongs to --stow"},
      {{"--stow", "A", "--wide", "P.QWK"}, ArgumentsVerdict::Wrong, "--wide belongs to the list"},
      {{"-\x07"}, ArgumentsVerdict::Wrong, "unknown option -?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Arguments arguments;
    ArgumentsRead read = ReadArguments(c.words, arguments);
    EXPECT_EQ(read.verdict, c.verdict);
    EXPECT_EQ(read.fault, c.fault);
  }
}

QwkMessage Listed(const std::string& from, const std::string& to, const std::string& subject) {
  QwkMessage message{};
  message.fromName = from;
  message.toName = to;
  message.subject = subject;
  return message;
}

TEST(ListWidths, EachColumnAsWideAsItsFieldsTheWidestCutFirst) {
  std::vector<QwkMessage> messages = {Listed(std::string(25, 'f'), "ALL", "Hi"), Listed("ed", "Bob", "Turtles")};
  struct Case {
    size_t columns;
    size_t from, to, subject;
  } cases[] = {
      {132, 25, 4, 7},  // all fits: as wide as the longest field or heading
      {80, 25, 4, 7},   // 42 + 36
      {60, 7, 4, 7},    // the widest taken in until it fits
      {50, 4, 4, 4},    // down to four each, which is the least
      {20, 4, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    ListWidths widths = FitListWidths(messages, c.columns);
    EXPECT_EQ(widths.from, c.from);
    EXPECT_EQ(widths.to, c.to);
    EXPECT_EQ(widths.subject, c.subject);
  }
}

TEST(ListWidths, ACutFieldEndsInItsMarkAndTheLineFits) {
  UseUtf8Glyphs(false);
  std::vector<QwkMessage> messages = {Listed("Annabel Smithson-Jones", "Bob Jones <bob@example.or", "Turtle pictures")};
  messages[0].status = '+';
  messages[0].number = "7";
  messages[0].date = "03-14-95";
  messages[0].time = "21:07";
  ListWidths widths = FitListWidths(messages, 80);
  std::string line = ListLine(messages[0], widths);
  EXPECT_EQ(line, "    0  7        +    03-14-95  21:07  Annabel Smi~  Bob Jones <b~  Turtle pictu~");
  EXPECT_LE(ListHeaderLine(widths).size(), 80u);
  EXPECT_EQ(ListLine(messages[0], WideListWidths()).find('~'), std::string::npos);
}

TEST(PacketCharset, TextOfEachCharsetInCodePage437) {
  struct Case {
    std::string charset;
    std::string text;
    std::string cp437;
    size_t unmapped;
    size_t invalid;
  } cases[] = {
      {"latin1", "\xE9\xFC\xDF", "\x82\x81\xE1", 0, 0},
      {"LATIN1", "\xE9", "\x82", 0, 0},
      {"utf-8", "\u00E9\u00FC\u00DF\u20AC", "\x82\x81\xE1?", 1, 0},
      {"UTF8", "a\xC3", "a?", 0, 1},            // ends inside a character
      {"utf-8", "\xFF\xFE" "b", "??b", 0, 2},    // no UTF-8 at all
      {"ISO-8859-15", "\xA4", "?", 1, 0},        // the euro sign
      {"cp437", "\xE9\x01\xFF", "\xE9\x01\xFF", 0, 0},
      {"utf-8", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + " " + c.text);
    CharsetCounts counts;
    EXPECT_EQ(ToCp437(c.text, c.charset, counts), c.cp437);
    EXPECT_EQ(counts.unmapped, c.unmapped);
    EXPECT_EQ(counts.invalid, c.invalid);
  }
  EXPECT_TRUE(CharsetIsKnown("cp437"));
  EXPECT_TRUE(CharsetIsKnown("WINDOWS-1252"));
  EXPECT_FALSE(CharsetIsKnown("klingon"));
}

std::string FilledTo38(std::string text) {
  text.resize(std::max<size_t>(text.size(), 38), ' ');
  return text;
}

// A block as STOWMAIL writes it for the message, after the line of '=' that
// ends the header or the block before.
std::string Block(const QwkMessage& m, const std::vector<std::string>& text = {"text"}) {
  std::string conference = std::to_string(m.conference);
  conference.insert(0, 6 - conference.size(), ' ');
  return CrLf({FilledTo38("From: " + m.fromName) + "To: " + m.toName,
               FilledTo38("Conf & Msg Num: " + conference + "/" + m.number) + "Refer Num: " + m.referNumber,
               FilledTo38("Subject: " + m.subject) + "Posted: " + m.date + " (" + m.time + ")",
               "Save type: DeLuxe\xFD Public/Unread", hyphens}) +
         CrLf(text) + equals + "\r\n";
}

QwkMessage Sample(const std::string& number) {
  QwkMessage message = Listed("Ann Smith", "Bob Jones", "Turtle pictures");
  message.number = number;
  message.date = "03-14-95";
  message.time = "21:07";
  message.conference = 12;
  return message;
}

const std::string header = CrLf({"Zelvane 2.00 message archive", hyphens, "Source: X.", equals});

TEST(ArchivedBlocks, EveryBlockHeadIsFoundAndOnlyThose) {
  QwkMessage first = Sample("1");
  QwkMessage second = Sample("2");
  second.fromName = std::string(25, 'F');  // as long as the field
  QwkMessage quoted = Sample("3");
  // Texts that hold a line of 79 '=' with no whole head after it, and a
  // head after a line of 80.
  std::string archive = header + Block(first, {equals, "From: nobody"}) +
                        Block(second, {equals + "=", FilledTo38("From: Ann Smith") + "To: Bob Jones",
                                       FilledTo38("Conf & Msg Num:     12/3") + "Refer Num: ",
                                       FilledTo38("Subject: Turtle pictures") + "Posted: 03-14-95 (21:07)"});
  BlockKeys keys;
  CollectBlockKeys(archive, true, keys);
  EXPECT_EQ(keys, (BlockKeys{BlockKeyOf(first), BlockKeyOf(second)}));
  EXPECT_FALSE(keys.contains(BlockKeyOf(quoted)));

  // Each field of the key tells messages apart.
  QwkMessage other = first;
  other.time = "21:08";
  EXPECT_NE(BlockKeyOf(other), BlockKeyOf(first));
  other = first;
  other.conference = 1;
  EXPECT_NE(BlockKeyOf(other), BlockKeyOf(first));
  // The To name and the reference are not part of it.
  other = first;
  other.toName = "ALL";
  other.referNumber = "5";
  EXPECT_EQ(BlockKeyOf(other), BlockKeyOf(first));
}

TEST(ArchivedBlocks, AHeadAcrossTheBorderOfTwoReadsIsFound) {
  TempDir dir;
  QwkMessage message = Sample("1");
  // The line of '=' and the head at every place around the 4 MiB border of
  // the first read.
  for (size_t before : {4194304u - 400, 4194304u - 300, 4194304u - 81, 4194304u - 40, 4194304u - 1, 4194304u + 5}) {
    SCOPED_TRACE(before);
    std::string filler = header + std::string(before - header.size() - 2, 'x') + "\r\n" + equals + "\r\n";
    WriteFileBytes(dir.File("A.ZV"), filler + Block(message));
    BlockKeys keys;
    EXPECT_EQ(ReadBlockKeys(dir.File("A.ZV"), keys), 0);
    EXPECT_EQ(keys, BlockKeys{BlockKeyOf(message)});
  }
  BlockKeys none;
  EXPECT_EQ(ReadBlockKeys(dir.File("NONE.ZV"), none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(ArchivePlace, TheDirectoryIsCheckedAsStowmailWouldFindIt) {
  TempDir dir;
  fs::create_directory(dir.path / "Archives");
  WriteFileBytes(dir.path / "file", "x");
  WriteFileBytes(dir.path / "Archives" / "cobweb.zv", "old");
  struct Case {
    std::string directory;
    int code;
    std::string hostArchive;
  } cases[] = {
      {dir.File("Archives"), 0, dir.File("Archives/cobweb.zv")},
      {dir.File("ARCHIVES") + "\\", 0, dir.File("Archives/cobweb.zv")},  // another case, a DOS separator
      {dir.File("missing"), 3, ""},
      {dir.File("file"), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    ArchivePlace place = FindArchivePlace(c.directory, "COBWEB");
    EXPECT_EQ(place.code, c.code) << place.reason;
    EXPECT_EQ(place.hostArchive, c.hostArchive);
    EXPECT_EQ(place.reason.empty(), c.code == 0);
  }
}

TEST(StowSummary, NeverReadsLikeSuccessWhenNothingWasArchived) {
  NamePacket("P.QWK");
  struct Case {
    size_t archived, chosen, alreadyThere;
    std::string summary;
  } cases[] = {
      {2, 2, 0, "2 messages from P.QWK archived in A.ZV"},
      {1, 1, 0, "1 message from P.QWK archived in A.ZV"},
      {1, 3, 0, "1 of 3 messages from P.QWK archived in A.ZV"},
      {0, 3, 0, "none of the 3 messages from P.QWK was archived in A.ZV"},
      {0, 1, 0, "the message from P.QWK was not archived in A.ZV"},
      {2, 5, 3, "2 of 5 messages from P.QWK archived in A.ZV; 3 already archived"},
      {0, 0, 0, "no message from P.QWK to archive in A.ZV"},
  };
  for (const Case& c : cases) EXPECT_EQ(StowSummary(c.archived, c.chosen, c.alreadyThere, "A.ZV"), c.summary);
}

}  // namespace
