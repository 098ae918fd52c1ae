// QWKHANDOFF's rules: its command line, the list's widths, the character
// sets of packets, the blocks an archive holds and where --stow writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qwkhandoff/archived_blocks.h"
#include "qwkhandoff/arguments.h"
#include "qwkhandoff/handoff_writer.h"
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
      {{"P.QWK"}, Work::List, "P.QWK", "", 0, "", false, false},
      {{"--wide", "P.QWK"}, Work::List, "P.QWK", "", 0, "", true, false},
      {{"P.QWK", "--wide"}, Work::List, "P.QWK", "", 0, "", true, false},
      {{"P.QWK", "12/1", "--charset", "latin1"}, Work::Handoff, "P.QWK", "", 1, "latin1", false, false},
      {{"--stow", "A", "P.QWK"}, Work::Stow, "P.QWK", "A", 0, "", false, false},
      {{"--charset", "utf-8", "--stow", "A", "--again", "P.QWK", "1", "2/3"}, Work::Stow, "P.QWK", "A", 2, "utf-8",
       false, true},
      // The word after --stow is the directory, whatever it looks like.
      {{"--stow", "--wide", "P.QWK"}, Work::Stow, "P.QWK", "--wide", 0, "", false, false},
      {{"-", "1/1"}, Work::Handoff, "-", "", 1, "", false, false},
      {{"--stow=A", "--charset=latin1", "P.QWK"}, Work::Stow, "P.QWK", "A", 0, "latin1", false, false},
      {{"--stow", "A", "--", "-P.QWK", "--again"}, Work::Stow, "-P.QWK", "A", 1, "", false, false},
      {{"P.QWK", "Tech Talk/12"}, Work::Handoff, "P.QWK", "", 1, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " ... " + c.words.back());
    Arguments arguments;
    ArgumentsRead read = ReadArguments(c.words, arguments);
    ASSERT_EQ(read.verdict, ArgumentsVerdict::Go) << read.fault;
    EXPECT_EQ(arguments.work, c.work);
    ASSERT_FALSE(arguments.packets.empty());
    EXPECT_EQ(arguments.packets[0], c.packet);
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
      {{"P.QWK", "12/"}, ArgumentsVerdict::Wrong, "\"12/\" is neither CONF/NUMBER nor CONF nor a conference's name"},
      {{"P.QWK", "1/1", "2/2"}, ArgumentsVerdict::Wrong, "a word too many: \"2/2\""},
      {{"--wide=1", "P.QWK"}, ArgumentsVerdict::Wrong, "--wide takes no value"},
      {{"--stow="}, ArgumentsVerdict::Wrong, "the archive directory is empty"},
      {{"--charset=", "P.QWK"}, ArgumentsVerdict::Wrong, "--charset needs the name of a character set"},
      {{"--", "--help"}, ArgumentsVerdict::Go, ""},  // a packet named --help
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

// Fields not named here keep their defaults; a test sets those it needs afterwards.
QwkMessage Listed(const std::string& from, const std::string& to, const std::string& subject) {
  QwkMessage message{};
  message.fromName = from;
  message.toName = to;
  message.subject = subject;
  return message;
}

// Names the hidden columns in a fixed order, each with a blank before it; an empty string means
// that all four are shown. The order in the string proves nothing about which column went first:
// that shows from the rows of the table, as the window gets narrower.
std::string LeftOut(const ListWidths& widths) {
  std::string out;
  if (!widths.showTime) out += " Time";
  if (!widths.showTo) out += " To";
  if (!widths.showStatus) out += " St";
  if (!widths.showDate) out += " Date";
  return out;
}

// The fields are cut first, as far as they go; then columns are left out,
// the least needed first, and the fields get their room back.
TEST(ListWidths, EachColumnAsWideAsItsFieldsTheWidestCutFirst) {
  std::vector<QwkMessage> messages = {Listed(std::string(25, 'f'), "ALL", "Hi"), Listed("ed", "Bob", "Turtles")};
  struct Case {
    size_t columns;
    size_t from, to, subject;
    std::string leftOut;
  } cases[] = {
      {132, 25, 4, 7, ""},  // all fits: as wide as the longest field or heading
      {80, 25, 4, 7, ""},   // 42 + 36
      {60, 7, 4, 7, ""},    // the widest taken in until it fits
      {54, 4, 4, 4, ""},    // down to four each, which is the least
      {53, 7, 4, 7, " Time"},
      {50, 5, 4, 6, " Time"},
      {47, 4, 4, 4, " Time"},
      {46, 6, 4, 7, " Time To"},
      {40, 6, 4, 6, " Time To St"},
      {30, 6, 4, 6, " Time To St Date"},
      {26, 4, 4, 4, " Time To St Date"},
      {20, 4, 4, 4, " Time To St Date"},  // the least there is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    ListWidths widths = FitListWidths(messages, {}, c.columns);
    EXPECT_EQ(widths.from, c.from);
    EXPECT_EQ(widths.to, c.to);
    EXPECT_EQ(widths.subject, c.subject);
    EXPECT_EQ(LeftOut(widths), c.leftOut);
  }
}

// Glyphs of a line in UTF-8.
size_t Glyphs(const std::string& line) {
  size_t n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx, so every byte but those begins a character:
  // "J\xC3\xB6rg" has five bytes and counts as 4. The count is right for well-formed UTF-8 and for
  // ASCII.
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// No row wider than the window, from 26 columns on, in both glyph sets;
// the longest fields of a packet.
TEST(ListWidths, NoRowWiderThanTheWindow) {
  QwkMessage full = Listed(std::string(25, 'F'), std::string(25, 'T'), std::string(25, 'S'));
  full.number = "1234567";
  full.date = "03-14-95";
  full.time = "21:07";
  full.conference = 65535;
  full.status = '*';
  full.activeFlag = qwkDeleted;
  full.readAsUtf8 = true;
  std::vector<QwkMessage> messages = {full, Listed("a", "b", "c")};
  QwkControl named;
  named.conferences = {{65535, std::string(40, 'N')}, {0, "Email"}};
  for (const QwkControl& control : {QwkControl{}, named})
  for (bool utf8 : {true, false}) {
    UseUtf8Glyphs(utf8);
    for (size_t columns = 26; columns <= 132; ++columns) {
      SCOPED_TRACE(std::to_string(columns) + (utf8 ? " UTF-8" : " ASCII"));
      ListWidths widths = FitListWidths(messages, control, columns);
      std::string rows[] = {ListHeaderLine(widths), ListLine(messages[0], control, widths),
                            ListLine(messages[1], control, widths)};
      size_t widest = 0;
      for (const std::string& row : rows) widest = std::max(widest, Glyphs(row));
      EXPECT_LE(widest, columns) << rows[0];
    }
  }
}

TEST(ListWidths, ACutFieldEndsInItsMarkAndTheLineFits) {
  UseUtf8Glyphs(false);
  std::vector<QwkMessage> messages = {Listed("Annabel Smithson-Jones", "Bob Jones <bob@example.or", "Turtle pictures")};
  messages[0].status = '+';
  messages[0].number = "7";
  messages[0].date = "03-14-95";
  messages[0].time = "21:07";
  ListWidths widths = FitListWidths(messages, {}, 80);
  std::string line = ListLine(messages[0], {}, widths);
  EXPECT_EQ(line, "    0  7        +    03-14-95  21:07  Annabel Smi~  Bob Jones <b~  Turtle pictu~");
  EXPECT_LE(ListHeaderLine(widths).size(), 80u);
  EXPECT_EQ(ListLine(messages[0], {}, WideListWidths(messages, {})).find('~'), std::string::npos);
}

TEST(PacketCharset, TextOfEachCharsetInCodePage437) {
  // Two kinds of loss are counted apart: unmapped is a valid character that code page 437 lacks,
  // invalid is input that can't be decoded, and either leaves a '?' in the text. "\xFF\xFE" "b" is
  // written as two literals because a hex escape takes in every hex digit after it, and the b
  // would become part of the number.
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
    // New for each row, so the counts are those of this text alone.
    CharsetCounts counts;
    EXPECT_EQ(ToCp437(c.text, c.charset, counts), c.cp437);
    EXPECT_EQ(counts.unmapped, c.unmapped);
    EXPECT_EQ(counts.invalid, c.invalid);
  }
  EXPECT_TRUE(CharsetIsKnown("cp437"));
  EXPECT_TRUE(CharsetIsKnown("WINDOWS-1252"));
  EXPECT_FALSE(CharsetIsKnown("klingon"));
}

// UTF-8 is told by its bytes: valid, and with a character of more than one
// byte. A fixed field may end inside a character.
TEST(PacketCharset, Utf8IsToldByItsBytes) {
  struct Case {
    std::string text;
    // Set for a field of fixed length, where an unfinished character at the very end is forgiven.
    // In "\xC3\xA9 and \xE2\x82" the first two bytes are a whole character and the last two lack
    // their third byte: UTF-8 when cut, not otherwise. After "\xE2" an 'a' is no continuation
    // byte, so that text is broken either way.
    bool cutField;
    bool utf8;
  } cases[] = {
      {"Caf\xC3\xA9", false, true},
      {"\xF0\x9F\x90\xA2 turtle", false, true},       // four bytes
      {"\xE2\x82\xAC" "5", false, true},              // three bytes
      {"plain ASCII", false, false},                  // nothing to tell it by
      {"", false, false},
      {"Caf\x82 cr\x8Ame", false, false},             // code page 437
      {"\xC9\xCD\xCD\xBB", false, false},             // code page 437 box drawing
      {"Caf\xE9", false, false},                      // Latin-1
      {"\xC0\xAF", false, false},                     // overlong
      {"\xE0\x80\xAF", false, false},                 // overlong
      {"\xED\xA0\x80", false, false},                 // a surrogate
      {"\xF4\x90\x80\x80", false, false},             // past U+10FFFF
      {"\xC3\xA9 and \xE2\x82", true, true},          // a field cut inside its last character
      {"\xC3\xA9 and \xE2\x82", false, false},        // a text is never cut
      {"only cut \xE2\x82", true, false},             // a cut character alone tells nothing
      {"\xC3\xA9 and \xE2" "a", true, false},         // broken, not cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsMultiByteUtf8(c.text, c.cutField), c.utf8);
  }
}

// The addressee is plain ASCII in each message, so the verdict on its charset rests on the name,
// the subject and the lines given here.
QwkMessage Texted(const std::string& from, const std::string& subject, std::vector<std::string> lines) {
  QwkMessage message = Listed(from, "ALL", subject);
  message.lines = std::move(lines);
  return message;
}

// A character of more than one byte tells UTF-8 wherever it stands in a
// field or a line of any length; a byte of code page 437 there rules it
// out, though all else is ASCII.
TEST(PacketCharset, Utf8IsToldWhereverItsCharacterStands) {
  const std::string letters = "abcdefghijklmnopqrs";
  for (size_t size = 0; size <= letters.size(); ++size) {
    for (size_t at = 0; at <= size; ++at) {
      SCOPED_TRACE(std::to_string(at) + " of " + std::to_string(size));
      // Built by appending: GCC 12 warns falsely on an insert here.
      std::string utf8 = letters.substr(0, at), cp437 = letters.substr(0, at);
      utf8 += "\xC3\xA9";
      cp437 += "\x82";
      utf8 += letters.substr(at, size - at);
      cp437 += letters.substr(at, size - at);
      EXPECT_TRUE(IsMultiByteUtf8(utf8));
      EXPECT_FALSE(IsMultiByteUtf8(cp437));
      EXPECT_TRUE(MessageIsUtf8(Texted("ANN", "Hi", {"plain", utf8, "plain"})));
      EXPECT_TRUE(MessageIsUtf8(Texted(utf8.substr(0, 25), "Hi", {"plain"})));
      EXPECT_FALSE(MessageIsUtf8(Texted("ANN", "Hi", {utf8, cp437})));
      EXPECT_FALSE(MessageIsUtf8(Texted("ANN", "Hi", {"plain", letters.substr(0, size)})));
    }
  }
}

// Without --charset each message is read by its own bytes; with one, the
// whole packet in it.
TEST(PacketCharset, EachMessageByItsOwnBytesUnlessTold) {
  // The whole character before the cut becomes 0x82. The two bytes left of the euro sign become a
  // single '?' and count as one invalid, which is why the expected subject ends in "\x82?".
  std::string cutSubject = std::string(21, 'a') + "\xC3\xA9\xE2\x82";  // 25 bytes, cut in the euro sign
  // The fourth message has a line in UTF-8 but a name that is not. A single such field decides for
  // the whole message, so without a charset all its bytes stay as they were.
  std::vector<QwkMessage> packet = {
      Texted("J\xC3\xB6rg", "Gr\xC3\xBC\xC3\x9F" "e", {"M\xC3\xBCnchen \xE2\x82\xAC" "5", ""}),
      Texted("J\x94rg", "Gr\x81\xE1" "e", {"M\x81nchen"}),        // code page 437
      Texted("Ann", "Hi", {"plain"}),
      Texted("J\x94rg", "UTF-8 text", {"M\xC3\xBCnchen"}),         // not all of it UTF-8
      Texted("Ann", cutSubject, {"text \xC3\xA9"}),
  };
  struct Case {
    std::string charset;
    // One entry for each message, in the order of the packet. The flag tells that the bytes
    // themselves gave UTF-8 away, so it stays false when --charset utf-8 was given, though the
    // text is converted just the same.
    std::vector<bool> utf8;
    std::vector<std::string> from, subject, firstLine;
    // Counts for a whole message, its fields and lines together: read as UTF-8, the second has one
    // bad byte in the name, two in the subject and one in the text, which makes 4.
    std::vector<size_t> unmapped, invalid;
  } cases[] = {
      {"",
       {true, false, false, false, true},
       {"J\x94rg", "J\x94rg", "Ann", "J\x94rg", "Ann"},
       {"Gr\x81\xE1" "e", "Gr\x81\xE1" "e", "Hi", "UTF-8 text", std::string(21, 'a') + "\x82?"},
       {"M\x81nchen ?5", "M\x81nchen", "plain", "M\xC3\xBCnchen", "text \x82"},
       {1, 0, 0, 0, 0},
       {0, 0, 0, 0, 1}},
      {"cp437",
       {false, false, false, false, false},
       {"J\xC3\xB6rg", "J\x94rg", "Ann", "J\x94rg", "Ann"},
       {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\x81\xE1" "e", "Hi", "UTF-8 text", cutSubject},
       {"M\xC3\xBCnchen \xE2\x82\xAC" "5", "M\x81nchen", "plain", "M\xC3\xBCnchen", "text \xC3\xA9"},
       {0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0}},
      {"utf-8",  // told: a message that is no UTF-8 gets its '?' too
       {false, false, false, false, false},
       {"J\x94rg", "J?rg", "Ann", "J?rg", "Ann"},
       {"Gr\x81\xE1" "e", "Gr??e", "Hi", "UTF-8 text", std::string(21, 'a') + "\x82?"},
       {"M\x81nchen ?5", "M?nchen", "plain", "M\x81nchen", "text \x82"},
       {1, 0, 0, 0, 0},
       {0, 4, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // The messages are converted in place, so every case starts from its own copy of the packet.
    std::vector<QwkMessage> messages = packet;
    ReadMessagesInCp437(messages, c.charset);
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("--charset '" + c.charset + "', message " + std::to_string(i));
      EXPECT_EQ(messages[i].readAsUtf8, c.utf8[i]);
      EXPECT_EQ(messages[i].fromName, c.from[i]);
      EXPECT_EQ(messages[i].subject, c.subject[i]);
      EXPECT_EQ(messages[i].lines[0], c.firstLine[i]);
      EXPECT_EQ(messages[i].unmappedCharacters, c.unmapped[i]);
      EXPECT_EQ(messages[i].invalidBytes, c.invalid[i]);
    }
  }
}

// The conference names are CONTROL.DAT's text too.
TEST(PacketCharset, ConferenceNamesByTheRuleOfControlDat) {
  for (const std::string& charset : {std::string(""), std::string("latin1")}) {
    SCOPED_TRACE(charset);
    QwkControl control{"BBS", "City", "1", "Sysop", "ID", {{1, charset.empty() ? "Gr\xC3\xBC\xC3\x9F" "e" : "Gr\xFC\xDF" "e"}}};
    ReadControlInCp437(control, charset);
    EXPECT_EQ(control.conferences[0].name, "Gr\x81\xE1" "e");
  }
}

TEST(PacketCharset, ControlDatByTheSameRuleItsBbsIdAsItIs) {
  struct Case {
    std::string charset;
    QwkControl control;
    std::string bbsName, city;
    size_t unmapped;
  } cases[] = {
      {"", {"Caf\xC3\xA9 BBS", "M\xC3\xBCnchen \xE2\x82\xAC", "1", "Sysop", "CAF\xC3\xA9", {}}, "Caf\x82 BBS", "M\x81nchen ?", 1},
      {"", {"Caf\x82 BBS", "M\x81nchen", "1", "Sysop", "CAF", {}}, "Caf\x82 BBS", "M\x81nchen", 0},
      {"", {"Caf\xC3\xA9 BBS", "M\x81nchen", "1", "Sysop", "CAF", {}}, "Caf\xC3\xA9 BBS", "M\x81nchen", 0},
      {"latin1", {"Caf\xE9 BBS", "M\xFCnchen", "1", "Sysop", "CAF", {}}, "Caf\x82 BBS", "M\x81nchen", 0},
      {"cp437", {"Caf\xC3\xA9 BBS", "x", "1", "Sysop", "CAF", {}}, "Caf\xC3\xA9 BBS", "x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + " " + c.control.bbsName);
    QwkControl control = c.control;
    CharsetCounts counts = ReadControlInCp437(control, c.charset);
    EXPECT_EQ(control.bbsName, c.bbsName);
    EXPECT_EQ(control.city, c.city);
    EXPECT_EQ(control.bbsId, c.control.bbsId);
    EXPECT_EQ(counts.unmapped, c.unmapped);
  }
}

std::string FilledTo38(std::string text) {
  // Pads with blanks to 38 and leaves a longer text whole: resizing to 38 alone would cut it.
  // "From: " with a name of 25 characters is 31 long and gets 7 blanks.
  text.resize(std::max<size_t>(text.size(), 38), ' ');
  return text;
}

// A block as STOWMAIL writes it for the message, written out by hand.
std::string Block(const QwkMessage& m, const std::vector<std::string>& text, const std::string& saveType) {
  std::string conference = std::to_string(m.conference);
  // Right-aligned in six places, so 12 becomes "    12" and 65535 gets one blank. The number must
  // not have more than six digits, or the unsigned subtraction wraps around.
  conference.insert(0, 6 - conference.size(), ' ');
  return CrLf({FilledTo38("From: " + m.fromName) + "To: " + m.toName,
               FilledTo38("Conf & Msg Num: " + conference + "/" + m.number) + "Refer Num: " + m.referNumber,
               FilledTo38("Subject: " + m.subject) + "Posted: " + m.date + " (" + m.time + ")",
               "Save type: DeLuxe\xFD " + saveType, hyphens}) +
         CrLf(text) + equals + "\r\n";
}

// Samples differ just in number and text unless a test changes more, so two of them share nearly
// all of their addressing lines and a search has to tell them apart by the rest.
QwkMessage Sample(const std::string& number, std::vector<std::string> lines = {"text"}) {
  QwkMessage message = Listed("Ann Smith", "Bob Jones", "Turtle pictures");
  message.status = ' ';
  message.number = number;
  message.date = "03-14-95";
  message.time = "21:07";
  message.conference = 12;
  message.lines = std::move(lines);
  return message;
}

std::string StowedBlock(const QwkMessage& message) {
  return StowedBlockOf(BuildHandoff(QwkControl{"BBS", "City", "", "Sysop", "ID", {}}, "ID", message).bytes);
}

// Its last line is a separator like the one that ends a block, so a block put after it begins on a
// line of its own.
const std::string header = CrLf({"Zelvane 2.00 message archive", hyphens, "Source: X.", equals});

TEST(ArchivedBlocks, TheBlockIsTheOneStowmailWritesForTheHandoff) {
  QwkMessage plain = Sample("1", {"Hello,", "", "bye"});
  QwkMessage odd = Sample("1234567", {});
  odd.status = 0x1A;  // handed over as '?'
  odd.referNumber = "12345678";  // STOWMAIL reads 7 characters of it
  odd.fromName = std::string(25, 'F');
  odd.conference = 65535;
  // A line of 300 characters is archived as two, 255 and 45, and the CR and the 0x1A inside the
  // other line each become a blank.
  QwkMessage longLine = Sample("3", {std::string(300, 'x'), "a\rb\x1A"});
  longLine.status = '+';
  struct Case {
    QwkMessage message;
    std::string block;
  } cases[] = {
      {plain, Block(plain, plain.lines, "Public/Unread")},
      {odd, Block([&] { QwkMessage m = odd; m.referNumber = "1234567"; return m; }(), {}, "Unknown [?]")},
      {longLine, Block(longLine, {std::string(255, 'x'), std::string(45, 'x'), "a b "}, "Private/Read")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.number);
    EXPECT_EQ(StowedBlock(c.message), c.block);
  }
}

// The archive given piece by piece as FindArchivedBlocks reads it, each
// piece `step` new bytes after the shared ones.
std::vector<bool> FoundInPieces(const std::string& archive, const std::vector<std::string>& blocks, size_t step) {
  BlockSearch search;
  // The scan is tied to this search and leaves its answers in search.found, so the search must
  // live until the last piece is read.
  search.blocks = blocks;
  BlockScan scan;
  StartBlockScan(scan, search);
  size_t offset = 0;
  // Starts at the first step bytes. An empty archive gives no piece at all, and the answer is then
  // what StartBlockScan has set: not found.
  for (size_t end = std::min(step, archive.size()); offset < archive.size(); end = std::min(end + step, archive.size())) {
    ScanArchivePiece(scan, std::string_view(archive).substr(offset, end - offset), offset);
    // Without this the loop would not end: end stays at the archive's size, while the overlap
    // keeps offset below it.
    if (end == archive.size()) break;
    // The next piece starts blockSearchOverlap bytes before this one's end, but not before this
    // one's start. While the pieces are shorter than the overlap offset stays put, and each piece
    // holds the one before it and step bytes more.
    offset = end - std::min(end - offset, blockSearchOverlap);
  }
  return search.found;
}

// The lines of a block, for a text that quotes it, and a line after them.
std::vector<std::string> BlockLines(const std::string& block, const std::string& after) {
  std::vector<std::string> lines;
  // Takes what stands before each CR LF. A block ends in one, so nothing of it is lost; text after
  // the last CR LF would be dropped.
  for (size_t at = 0, end; (end = block.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(block.substr(at, end - at));
  }
  lines.push_back(after);
  return lines;
}

// Already archived means the whole block, byte for byte, on lines of its
// own; what the text of other blocks holds does not count.
TEST(ArchivedBlocks, OnlyTheWholeBlockOnItsOwnLinesCounts) {
  // Its text read from Latin-1: "Caf\xE9" is "Caf\x82" in code page 437.
  QwkMessage asked = Sample("2", {"The real text,", "Caf\x82 au lait."});
  std::string block = StowedBlock(asked);
  // The lines above the line of '-', with their line ends: addressing and save type.
  std::string head = block.substr(0, block.find(hyphens));
  QwkMessage other = Sample("1");
  // Same number and same addressing lines, other text: a match of the head alone must not count as
  // archived.
  QwkMessage corrected = asked;
  corrected.lines = {"The real text,", "Caf\x82 au lait, corrected."};
  QwkMessage asBytes = asked;  // the Latin-1 bytes taken as they are
  asBytes.lines[1] = "Caf\xE9 au lait.";
  auto quoting = [&](const std::vector<std::string>& text) { return StowedBlock(Sample("1", text)); };
  // Several rows miss by a single byte: the last LF is absent, the line of '-' is one longer, or
  // an 'x' stands before the block. A CR without its LF doesn't end a line either.
  struct Case {
    std::string what;
    std::string archive;
    bool found;
  } cases[] = {
      {"there", header + StowedBlock(other) + block, true},
      {"the archive's only bytes", block, true},
      {"no archive", "", false},
      {"quoted addressing lines", header + quoting({equals, head.substr(0, head.rfind("Save type")), "my reply"}), false},
      {"quoted whole head and other text", header + quoting({equals, head + hyphens, "other text", equals}), false},
      {"a corrected re-post stored before", header + StowedBlock(corrected), false},
      {"stored before in another charset", header + StowedBlock(asBytes), false},
      {"not at a line start", header + "x" + block, false},
      {"after a CR alone", header + "x\r" + block, false},
      {"cut short at the end", header + block.substr(0, block.size() - 1), false},
      {"a longer separator", header + head + "-" + block.substr(head.size()), false},
      // Every byte of it on lines of its own is the block, whoever wrote it.
      {"quoted whole in a text", header + quoting(BlockLines(block, "after")), true},
  };
  for (const Case& c : cases) {
    // The answer must not depend on where the pieces end. A step of 1 puts a border after every
    // byte, and 1 << 20 takes each of these archives in one piece.
    for (size_t step : {size_t{1}, size_t{7}, size_t{79}, size_t{1000}, size_t{1} << 20}) {
      SCOPED_TRACE(c.what + ", pieces of " + std::to_string(step));
      EXPECT_EQ(FoundInPieces(c.archive, {block}, step), std::vector<bool>{c.found});
    }
  }
  // Each block of a run on its own: found or not, whatever the others are.
  std::string archive = header + StowedBlock(other) + StowedBlock(asked) + StowedBlock(asked);
  // The answers come in the order of the blocks asked for, not in that of the archive, and a block
  // asked for twice is answered twice.
  EXPECT_EQ(FoundInPieces(archive, {StowedBlock(corrected), block, StowedBlock(other), block}, 64),
            (std::vector<bool>{false, true, true, true}));
}

TEST(ArchivedBlocks, ABlockAcrossTheBorderOfTwoReadsIsFound) {
  TempDir dir;
  QwkMessage message = Sample("1", NumberedLines(40));
  std::string block = StowedBlock(message);
  // The block's head, its line of '-' and its end at every place around
  // the 4 MiB border of the first read.
  for (size_t before : {4194304u - 2000, 4194304u - 400, 4194304u - 300, 4194304u - 81, 4194304u - 40,
                        4194304u - 1, 4194304u + 5}) {
    SCOPED_TRACE(before);
    // The filler is exactly before bytes long, 2 of them for the CR LF, so the block starts at
    // that offset and at the start of a line. At 4194304 - 1 just its first byte falls within the
    // first 4 MiB.
    std::string filler = header + std::string(before - header.size() - 2, 'x') + "\r\n";
    WriteFileBytes(dir.File("A.ZV"), filler + block);
    BlockSearch search;
    // The second block isn't in the file, so its answer must stay false while the first is found
    // across the border.
    search.blocks = {block, StowedBlock(Sample("2"))};
    EXPECT_EQ(FindArchivedBlocks(dir.File("A.ZV"), search), 0);
    EXPECT_EQ(search.found, (std::vector<bool>{true, false}));
  }
  BlockSearch none;
  none.blocks = {block};
  // An archive that doesn't exist yet is no error: the result is 0 and the block counts as not
  // archived.
  EXPECT_EQ(FindArchivedBlocks(dir.File("NONE.ZV"), none), 0);
  EXPECT_EQ(none.found, std::vector<bool>{false});
}

TEST(ArchivePlace, TheDirectoryIsCheckedAsStowmailWouldFindIt) {
  TempDir dir;
  fs::create_directory(dir.path / "Archives");
  WriteFileBytes(dir.path / "file", "x");
  // In lower case on disk while the name asked for is COBWEB, so the archive is found just when
  // case is ignored, and the path returned must carry the spelling on disk.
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
    // There is a reason exactly when the code is not 0, so a refusal can always be explained.
    EXPECT_EQ(place.reason.empty(), c.code == 0);
  }
}

TEST(StowSummary, NeverReadsLikeSuccessWhenNothingWasArchived) {
  struct Case {
    size_t archived, chosen, alreadyThere, readAsUtf8;
    std::string summary;
  } cases[] = {
      {2, 2, 0, 0, "2 messages from P.QWK archived in A.ZV"},
      {1, 1, 0, 0, "1 message from P.QWK archived in A.ZV"},
      {1, 3, 0, 0, "1 of 3 messages from P.QWK archived in A.ZV"},
      {0, 3, 0, 0, "none of the 3 messages from P.QWK was archived in A.ZV"},
      {0, 1, 0, 0, "the message from P.QWK was not archived in A.ZV"},
      {2, 5, 3, 0, "2 of 5 messages from P.QWK archived in A.ZV; 3 already archived"},
      {0, 0, 0, 0, "no message from P.QWK to archive in A.ZV"},
      {2, 5, 3, 4, "2 of 5 messages from P.QWK archived in A.ZV; 3 already archived; 4 read as UTF-8"},
      {1, 1, 0, 1, "1 message from P.QWK archived in A.ZV; 1 read as UTF-8"},
  };
  for (const Case& c : cases) {
    RuleCounts rules;
    rules.utf8 = c.readAsUtf8;
    EXPECT_EQ(StowSummary(c.archived, c.chosen, c.alreadyThere, rules, "P.QWK", "A.ZV"), c.summary);
  }
}

}  // namespace
