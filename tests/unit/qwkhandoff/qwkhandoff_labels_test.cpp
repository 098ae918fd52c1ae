// What packets say of their messages beyond the 128-byte header: each
// message's character set, its whole To, From and Subject, the conference
// names of CONTROL.DAT, and reply packets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qwkhandoff/arguments.h"
#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/message_headers.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/packet_reading.h"
#include "qwkhandoff/qwk_packet.h"
#include "qwkhandoff/selection.h"
#include "tests/support/dos_text.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string others = std::string(FIXTURE_DIR) + "/qwk-others/";

// A packet directory of one message, with HEADERS.DAT when headerKeys are
// given (its section names the message).
struct OneMessagePacket {
  TempDir dir{"qwk-labels"};
  Packet packet;
  HostFailure failure;
  OneMessagePacket(const TestMessage& message, const std::vector<std::string>& headerKeys,
                   const std::string& charset) {
    WriteFileBytes(dir.path / "CONTROL.DAT", QwkControlDat());
    WriteFileBytes(dir.path / "MESSAGES.DAT", QwkMessagesDat({message}));
    if (!headerKeys.empty()) WriteFileBytes(dir.path / "HEADERS.DAT", HeadersSection(128, headerKeys));
    failure = ReadPacket(dir.path.string(), charset, packet);
  }
  const QwkMessage& Message() const { return packet.read.messages.at(0); }
};

TEST(QwkControlDat, TheConferenceList) {
  auto control = [](const std::string& fromLine11) {
    return "BBS\r\nCity\r\n1\r\nSysop\r\n0,ID\r\nx\r\nUSER\r\n\r\n0\r\n0\r\n" + fromLine11;
  };
  auto list = [](const QwkControl& read) {
    std::string out;
    for (const QwkConference& conference : read.conferences) out += std::to_string(conference.number) + "=" + conference.name + ";";
    return out;
  };
  struct Case {
    std::string fromLine11;
    std::string conferences;
  } cases[] = {
      {"1\r\n0\r\nEmail\r\n1001\r\nTech Talk  \r\nHELLO\r\n", "0=Email;1001=Tech Talk;"},
      {"0\r\n7\r\nOnly\r\n8\r\nNot counted\r\n", "7=Only;"},       // line 11 is the count less one
      {"4\r\n1\r\nOne\r\nHELLO\r\nNEWS\r\n", "1=One;"},            // fewer pairs than counted
      {"x\r\n1\r\nOne\r\n", ""},                                   // no count
      {"", ""},                                                    // five lines and no more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromLine11);
    EXPECT_EQ(list(ParseControlDat(control(c.fromLine11))), c.conferences);
  }
}

TEST(Selections, AConferenceByItsName) {
  std::vector<QwkConference> conferences = {{0, "Email"}, {1001, "Tech Talk"}, {5, "Buy/Sell"}};
  struct Case {
    std::string text;
    bool known;
    uint16_t conference;
    bool whole;
    std::string number;
  } cases[] = {
      {"tech talk", true, 1001, true, ""},   {"TECH TALK/123", true, 1001, false, "123"},
      {"Buy/Sell", true, 5, true, ""},       {"buy/sell/9", true, 5, false, "9"},
      {"Email/x", true, 0, false, "x"},      {"Tech", false, 0, false, ""},
      {"Techtalk/1", false, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Selection> selections(1);
    ASSERT_TRUE(ParseSelection(c.text, selections[0]));
    EXPECT_TRUE(selections[0].byName);
    std::string unknown;
    ASSERT_EQ(ResolveConferenceNames(conferences, selections, unknown), c.known);
    if (!c.known) {
      EXPECT_EQ(unknown, c.text);
      continue;
    }
    EXPECT_EQ(selections[0].conference, c.conference);
    EXPECT_EQ(selections[0].wholeConference, c.whole);
    EXPECT_EQ(selections[0].number, c.number);
  }
}

// With --stow, the words that name a file or directory are packets.
TEST(QwkArguments, PacketsAndSelectionsOfAStow) {
  auto isPacket = [](const std::string& word) { return word.size() > 4 && word.substr(word.size() - 4) == ".QWK"; };
  Arguments arguments;
  ArgumentsRead read = ReadArguments({"--stow", "A", "a.QWK", "0/1", "b.QWK", "Tech Talk", "c.QWK"}, arguments, isPacket);
  ASSERT_EQ(read.verdict, ArgumentsVerdict::Go) << read.fault;
  EXPECT_EQ(arguments.packets, (std::vector<std::string>{"a.QWK", "b.QWK", "c.QWK"}));
  ASSERT_EQ(arguments.selections.size(), 2u);
  EXPECT_EQ(arguments.selections[0].text, "0/1");
  EXPECT_EQ(arguments.selections[1].text, "Tech Talk");
  // Without --stow a second packet is a word too many.
  read = ReadArguments({"a.QWK", "0/1", "b.QWK"}, arguments, isPacket);
  EXPECT_EQ(read.verdict, ArgumentsVerdict::Wrong);
  EXPECT_EQ(read.fault, "a word too many: \"b.QWK\"");
}

TEST(HeadersDat, SectionsByTheOffsetOfEachHeader) {
  std::string bytes =
      "Utf8 = true\r\n"  // outside any section
      "[80]\r\nUtf8 = true\r\nsubject: The whole subject: with a colon\r\nTO:  Ann Smith  \r\nSender: Bob\r\n\r\n"
      "[1a80]\nUtf8: false\nFrom: Carl = the sysop\nX-FTN-CHRS: LATIN-1 2\n"
      "[zz]\nSubject: lost\n";
  HeaderSections sections = ParseHeadersDat(bytes);
  ASSERT_EQ(sections.size(), 2u);
  const HeaderSection& first = sections.at(0x80);
  EXPECT_TRUE(first.hasUtf8 && first.utf8);
  EXPECT_EQ(first.subject, "The whole subject: with a colon");
  EXPECT_EQ(first.to, "Ann Smith");
  EXPECT_EQ(first.sender, "Bob");
  const HeaderSection& second = sections.at(0x1a80);
  EXPECT_TRUE(second.hasUtf8 && !second.utf8);
  EXPECT_EQ(second.from, "Carl = the sysop");
  EXPECT_EQ(second.ftnCharset, "LATIN-1 2");
}

// Each message by the first rule that holds: its packet's label, then
// --charset, then the UTF-8 check, then byte for byte.
TEST(PacketLabels, EachMessageByTheFirstRuleThatHolds) {
  const std::string latin1 = "caf\xE9", utf8 = "caf\u00E9", cp437 = "caf\x82";
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string rawText;  // instead of lines
    std::vector<std::string> headerKeys;
    std::string charset;
    CharsetRule rule;
    std::vector<std::string> read;  // the lines in code page 437
    size_t unmapped;
    bool labelUnknown;
  } cases[] = {
      {"CHRS", {"\x01" "CHRS: LATIN-1 2", latin1}, "", {}, "", CharsetRule::Label, {"\x01" "CHRS: LATIN-1 2", cp437}, 0, false},
      {"CHARSET", {"\x01" "CHARSET: UTF-8", utf8}, "", {}, "", CharsetRule::Label, {"\x01" "CHARSET: UTF-8", cp437}, 0, false},
      {"CP866", {"\x01" "CHRS: CP866 2", "\xAF\xE0\xA8"}, "", {}, "", CharsetRule::Label, {"\x01" "CHRS: CP866 2", "???"}, 3, false},
      {"Utf8 key, LF lines", {}, utf8 + "\r\nline 2\n", {"Utf8 = true"}, "latin1", CharsetRule::Label, {cp437, "line 2"}, 0, false},
      {"X-FTN-CHRS", {latin1}, "", {"X-FTN-CHRS: LATIN-1 2"}, "", CharsetRule::Label, {cp437}, 0, false},
      {"Utf8 false is code page 437", {cp437}, "", {"Utf8: false"}, "latin1", CharsetRule::Label, {cp437}, 0, false},
      {"CP437 label over --charset", {"\x01" "CHRS: CP437 2", cp437}, "", {}, "latin1", CharsetRule::Label, {"\x01" "CHRS: CP437 2", cp437}, 0, false},
      {"unknown label", {"\x01" "CHRS: KLINGON 2", latin1}, "", {}, "", CharsetRule::AsIs, {"\x01" "CHRS: KLINGON 2", latin1}, 0, true},
      {"unknown label, --charset", {"\x01" "CHRS: KLINGON 2", latin1}, "", {}, "latin1", CharsetRule::Option, {"\x01" "CHRS: KLINGON 2", cp437}, 0, true},
      {"--charset", {latin1}, "", {}, "latin1", CharsetRule::Option, {cp437}, 0, false},
      {"UTF-8 check", {utf8}, "", {}, "", CharsetRule::Utf8Check, {cp437}, 0, false},
      {"byte for byte", {cp437}, "", {}, "", CharsetRule::AsIs, {cp437}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMessage message;
    message.lines = c.lines;
    message.rawText = c.rawText;
    OneMessagePacket packet(message, c.headerKeys, c.charset);
    ASSERT_FALSE(packet.failure.Failed()) << packet.failure.found;
    const QwkMessage& read = packet.Message();
    EXPECT_EQ(read.charsetRule, c.rule);
    EXPECT_EQ(read.lines, c.read);
    EXPECT_EQ(read.unmappedCharacters, c.unmapped);
    EXPECT_EQ(read.labelUnknown, c.labelUnknown);
  }
}

// HEADERS.DAT and the extended-QWK lines give the whole fields; the
// hand-off file keeps its 25 characters of each.
TEST(PacketLabels, TheWholeFields) {
  const std::string longSubject = "Turtle pictures from the summer of 1994";
  const std::string cut = "Turtle pictures from the";  // the header's 25, its blank trimmed
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> headerKeys;
    std::string subject, to, from;
  } cases[] = {
      {"HEADERS.DAT", {"Hi"}, {"Subject: " + longSubject, "To: Bob Jones <bob@example.org>", "Sender: Ann"},
       longSubject, "Bob Jones <bob@example.org>", "Ann"},
      {"From before Sender", {"Hi"}, {"Sender: Ann", "From: Ann Smith of Tallinn"}, cut, "BOB JONES",
       "Ann Smith of Tallinn"},
      {"extended lines", {"@MSGID: 1:2/3 abcd", "subject: " + longSubject, "To: BOB JONES the third", "", "Hi"}, {},
       longSubject, "BOB JONES the third", "ANN SMITH"},
      {"not the header's field", {"Subject: Something else entirely, long", "Hi"}, {}, cut, "BOB JONES",
       "ANN SMITH"},
      {"after the first text line", {"Hi", "To: BOB JONES the third"}, {}, cut, "BOB JONES", "ANN SMITH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMessage message;
    message.subject = longSubject.substr(0, 25);
    message.lines = c.lines;
    OneMessagePacket packet(message, c.headerKeys, "");
    ASSERT_FALSE(packet.failure.Failed()) << packet.failure.found;
    const QwkMessage& read = packet.Message();
    EXPECT_EQ(read.subject, c.subject);
    EXPECT_EQ(read.toName, c.to);
    EXPECT_EQ(read.fromName, c.from);
    EXPECT_EQ(read.lines, c.lines);  // the text keeps its lines
    std::string handoff = BuildHandoff(packet.packet.control, "COBWEB", read).bytes;
    EXPECT_NE(handoff.find("\r\n" + c.to.substr(0, 25) + "\r\n" + c.from.substr(0, 25) + "\r\n" +
                           c.subject.substr(0, 25) + "\r\n"),
              std::string::npos);
  }
}

TEST(PacketLabels, PacketsOfAnotherBbsPackage) {
  Packet testbbs;
  ASSERT_FALSE(ReadPacket(others + "TESTBBS.QWK", "", testbbs).Failed());
  ASSERT_EQ(testbbs.read.messages.size(), 1u);
  EXPECT_EQ(testbbs.read.messages[0].subject, "This is a very long subject!!!");
  EXPECT_EQ(testbbs.read.messages[0].charsetRule, CharsetRule::AsIs);  // HEADERS.DAT without Utf8
  ASSERT_EQ(testbbs.control.conferences.size(), 2u);
  EXPECT_EQ(testbbs.control.conferences[0].name, "General Discussion");

  Packet reply;
  ASSERT_FALSE(ReadPacket(others + "VISION3.REP", "", reply).Failed());
  EXPECT_TRUE(reply.reply);
  EXPECT_EQ(reply.packetId, "VISION3");  // from the file's name: the first block is a notice
  ASSERT_EQ(reply.read.messages.size(), 1u);
  const QwkMessage& message = reply.read.messages[0];
  EXPECT_EQ(message.conference, 1);
  EXPECT_EQ(message.number, replyNumber);
  EXPECT_EQ(message.subject, "Re: Welcome");
  EXPECT_EQ(message.lines, (std::vector<std::string>{"Thanks for the welcome!", "Glad to be here."}));

  Packet truncated;
  HostFailure failure = ReadPacket(others + "TRUNCATED.REP", "", truncated);
  ASSERT_TRUE(failure.Failed());
  EXPECT_EQ(failure.found, "VISION3.MSG is 5 bytes, not a whole number of 128-byte blocks");
}

// A reply packet's directory: its BBS ID spelt as its first block spells
// it when that names the same, its conference from the number field.
TEST(PacketLabels, AReplyPacketDirectory) {
  TempDir dir{"qwk-reply"};
  TestMessage message;
  message.number = "1001";
  message.conference = 7;  // the binary field, which the number field overrides
  WriteFileBytes(dir.path / "cobweb.msg", QwkMessagesDat({message}, "CobWeb"));
  Packet packet;
  HostFailure failure = ReadPacket(dir.path.string(), "", packet);
  ASSERT_FALSE(failure.Failed()) << failure.found;
  EXPECT_EQ(packet.packetId, "CobWeb");
  ASSERT_EQ(packet.read.messages.size(), 1u);
  EXPECT_EQ(packet.read.messages[0].conference, 1001);
  EXPECT_EQ(packet.control.bbsName, "CobWeb");

  fs::rename(dir.path / "cobweb.msg", dir.path / "other.msg");
  ASSERT_FALSE(ReadPacket(dir.path.string(), "", packet).Failed());
  EXPECT_EQ(packet.packetId, "OTHER");
}

}  // namespace

namespace {

// The messages of a packet read as they come are those read whole, from a
// ZIP file that declares its sizes, one that does not, and a directory.
TEST(PacketStream, TheSameMessagesAsReadWhole) {
  std::vector<TestMessage> built(40);
  for (size_t i = 0; i < built.size(); ++i) {
    built[i].number = std::to_string(i + 1);
    built[i].lines = NumberedLines(i * 7);  // up to 273 lines: messages over many pieces
  }
  built[3].blockCount = "x";
  std::string messagesDat = QwkMessagesDat(built);
  QwkMessages whole = ParseMessagesDat(messagesDat);
  ASSERT_EQ(whole.damages.size(), 1u);
  TempDir dir{"qwk-stream"};
  WriteFileBytes(dir.path / "declared.qwk", ZipOf({{"CONTROL.DAT", QwkControlDat()}, {"MESSAGES.DAT", messagesDat}}));
  WriteFileBytes(dir.path / "undeclared.qwk",
                 ZipOf({{"CONTROL.DAT", QwkControlDat()}, {"MESSAGES.DAT", messagesDat}}, {}, false));
  fs::create_directory(dir.path / "packet");
  WriteFileBytes(dir.path / "packet" / "CONTROL.DAT", QwkControlDat());
  WriteFileBytes(dir.path / "packet" / "MESSAGES.DAT", messagesDat);
  for (const char* name : {"declared.qwk", "undeclared.qwk", "packet"}) {
    SCOPED_TRACE(name);
    PacketStream stream;
    HostFailure failure = OpenPacketStream((dir.path / name).string(), stream);
    ASSERT_FALSE(failure.Failed()) << failure.found;
    ASSERT_TRUE(StartMessageStream(stream.messages));
    std::vector<QwkMessage> read;
    size_t damages = 0;
    QwkMessage message;
    QwkDamage damage;
    for (StreamItem item; (item = NextMessage(stream.messages, message, damage)) != StreamItem::End;) {
      if (item == StreamItem::Message) read.push_back(message);
      damages += item == StreamItem::Damage;
    }
    EXPECT_EQ(stream.messages.fault, "");
    EXPECT_EQ(damages, 1u);
    ASSERT_EQ(read.size(), whole.messages.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].number, whole.messages[i].number);
      EXPECT_EQ(read[i].headerBlock, whole.messages[i].headerBlock);
      EXPECT_EQ(read[i].lines, whole.messages[i].lines);
    }
  }
}

// A directory's MESSAGES.DAT that is not a whole number of blocks, or a
// link, is refused before a message is read.
TEST(PacketStream, RefusedAsAPacketReadWholeIs) {
  TempDir dir{"qwk-stream"};
  WriteFileBytes(dir.File("CONTROL.DAT"), QwkControlDat());
  WriteFileBytes(dir.File("MESSAGES.DAT"), QwkMessagesDat({TestMessage{}}) + "x");
  PacketStream stream;
  EXPECT_EQ(OpenPacketStream(dir.path.string(), stream).found,
            "MESSAGES.DAT is 385 bytes, not a whole number of 128-byte blocks");
  fs::remove(dir.File("MESSAGES.DAT"));
  WriteFileBytes(dir.File("elsewhere"), QwkMessagesDat({TestMessage{}}));
  fs::create_symlink(dir.File("elsewhere"), dir.File("MESSAGES.DAT"));
  PacketStream linked;
  EXPECT_EQ(OpenPacketStream(dir.path.string(), linked).found, "MESSAGES.DAT is not a regular file");
}

}  // namespace
