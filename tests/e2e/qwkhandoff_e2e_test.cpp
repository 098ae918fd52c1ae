// The real qwkhandoff, and the real stowmail it runs: packets built here and
// the packet of a real packer, archives compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/dos_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A full path, which is why Run clears the launcher's bin directory before starting it.
const std::string qwkhandoff = std::string(BIN_DIR) + "/qwkhandoff";

// Pads the left column of an archive's head lines, so that the right one starts at column 39.
// "From: ANN SMITH" has 15 characters and gets 23 blanks; a text of 38 or more is left as it is
// and pushes the right column along.
std::string FilledTo38(std::string text) {
  if (text.size() < 38) text.append(38 - text.size(), ' ');
  return text;
}

// The four lines that open an archive. They are expected once, at its start, however many messages
// follow.
std::string ArchiveHeader(const std::string& source) {
  return CrLf({"Zelvane 2.00 message archive", hyphens, "Source: " + source + ".", equals});
}

// The source line that the default CONTROL.DAT of the test packets leads to: the BBS name, then
// city and telephone number in brackets.
const std::string cobwebHeader = ArchiveHeader("Cobweb BBS (Tallinn, +372 555 0100)");

// The block STOWMAIL writes for a message of a built packet whose text
// lines are all shorter than 256 characters.
std::string ArchiveBlock(const TestMessage& message, const std::string& saveType,
                         std::vector<std::string> text = {}) {
  // Callers pass text of their own where the archive differs from the packet's lines, as when a
  // line over 255 characters has been split.
  if (text.empty()) text = message.lines;
  std::string conference = std::to_string(message.conference);
  // The conference is set right in six columns: 12 gets four blanks before it. The number must
  // have at most six digits, as the unsigned subtraction would wrap around for a longer one.
  conference.insert(0, 6 - conference.size(), ' ');
  return CrLf({FilledTo38("From: " + message.fromName) + "To: " + message.toName,
               FilledTo38("Conf & Msg Num: " + conference + "/" + message.number) + "Refer Num: " + message.referNumber,
               FilledTo38("Subject: " + message.subject) + "Posted: " + message.date + " (" + message.time + ")",
               "Save type: DeLuxe\xFD " + saveType, hyphens}) +
         CrLf(text) + equals + "\r\n";
}

std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> names;
  // Paths alone, without contents: this shows files that were added or removed, not files that
  // were changed. Sorted, because directory iteration has no fixed order.
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

class QwkHandoff : public testing::Test {
 protected:
  void SetUp() override {
    archives = dir.path / "archives";
    fs::create_directory(archives);
    // A path and no file yet. A test may point packet at another file or a directory, but must do
    // so before WritePacket, Stow or Summary, which read it at the time of the call.
    packet = dir.File("COBWEB.QWK");
  }

  Outcome Run(std::vector<std::string> args, std::vector<std::string> environment = {},
              const std::string& program = qwkhandoff) {
    Launch launch = ProgramLaunch(program, std::move(args), std::move(environment));
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    return RunProgram(launch);
  }
  // STOWMAIL of the build with this hand-off file on its standard input.
  Outcome StowHandoff(const std::string& handoff, const fs::path& into) {
    WriteFileBytes(dir.path / "handoff.in", handoff);
    Launch launch = ProgramLaunch("stowmail", {"", into.string()}, {"BIOS_ICA=D2"});
    launch.standardInput = (dir.path / "handoff.in").string();
    return RunProgram(launch);
  }
  Outcome Stow(std::vector<std::string> selections = {}) {
    std::vector<std::string> args = {"--stow", archives.string(), packet};
    args.insert(args.end(), selections.begin(), selections.end());
    return Run(args);
  }
  void WritePacket(const std::vector<TestMessage>& messages, const std::string& controlDat = QwkControlDat()) {
    WriteFileBytes(packet, QwkZip(messages, controlDat));
  }
  std::string Archive() const { return ReadFileBytes(archives / "COBWEB.ZV"); }
  // A packet of three messages, numbered 1 to 3.
  void WriteThreeMessages() {
    std::vector<TestMessage> messages(3);
    for (size_t i = 0; i < messages.size(); ++i) messages[i].number = std::to_string(i + 1);
    WritePacket(messages);
  }
  // A copy of qwkhandoff in a folder of its own beside a stowmail of the
  // test's own, a shell script; returns the copy.
  std::string BesideStowmail(const std::string& script) {
    fs::path bin = dir.path / "bin";
    fs::create_directory(bin);
    fs::copy_file(qwkhandoff, bin / "qwkhandoff");
    WriteFileBytes(bin / "stowmail", script);
    fs::permissions(bin / "stowmail", fs::perms::owner_all);
    return (bin / "qwkhandoff").string();
  }
  // more: what the summary says after the counts ("; 1 read as latin1").
  std::string Summary(size_t count, const std::string& id = "COBWEB", const std::string& more = "") const {
    return "qwkhandoff: " + std::to_string(count) + (count == 1 ? " message" : " messages") + " from " + packet +
           " archived in " + archives.string() + "/" + id + ".ZV" + more + "\n";
  }

  TempDir dir{"qwkhandoff-e2e"};
  fs::path archives;
  std::string packet;
};

// Messages that show what a packet can hold: bytes 128-255, a line longer
// than STOWMAIL reads, 0xE3 at a block boundary, a text that ends exactly
// at a block end, 400 lines, a deleted message, another conference.
std::vector<TestMessage> VariedMessages() {
  // Index and message number differ by one: messages[4] is number 5. All are in the default
  // conference 12 except the last, which is in 5.
  std::vector<TestMessage> messages(6);
  std::string high;
  for (int c = 128; c < 256; ++c) {
    // 0xE3 is the line end inside a QWK message, so it cannot be part of a text. The other 127
    // high bytes make one line, short enough not to be split.
    if (c != 0xE3) high += static_cast<char>(c);
  }
  messages[0].number = "1";
  messages[0].status = '*';
  // The literal is broken after \x8E because the c that follows is a hexadecimal digit and would
  // be read as part of the escape.
  messages[0].fromName = "J\x94rg \x8E" "cker";
  messages[0].lines = {"\xC9\xCD\xCD\xBB caf\x82", high, ""};
  messages[1].number = "2";
  messages[1].status = '-';
  // 127 characters and their 0xE3 fill the first block of 128, so the line end is the last byte of
  // that block. The 300 characters after it are more than the 255 STOWMAIL reads as one line.
  messages[1].lines = {std::string(127, 'a'), std::string(300, 'b'), "end"};
  messages[2].number = "3";
  messages[2].lines = {std::string(255, 'c')};  // with its 0xE3: exactly two blocks
  messages[3].number = "4";
  messages[3].lines = NumberedLines(400);
  messages[3].referNumber = "3";
  messages[4].number = "5";
  messages[4].activeFlag = 226;
  messages[4].lines = {"deleted"};
  messages[5].number = "6";
  messages[5].conference = 5;
  messages[5].status = '+';
  messages[5].padding = '\0';
  // The text stops without a final 0xE3, and the padding is zero bytes instead of the default. The
  // line must come out whole and without the padding.
  messages[5].lastLineEnded = false;
  messages[5].lines = {"other conference"};
  return messages;
}

std::vector<std::string> SecondMessageInArchive() {
  // The text of message 2 as archived: 300 characters come back as 255 and 45, so three lines have
  // become four.
  return {std::string(127, 'a'), std::string(255, 'b'), std::string(45, 'b'), "end"};
}

}  // namespace

TEST_F(QwkHandoff, StowsEveryMessageNotDeletedByteForByte) {
  std::vector<TestMessage> messages = VariedMessages();
  WritePacket(messages);
  Outcome outcome = Stow();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Five of the six, as the deleted message is passed over without a remark.
  EXPECT_EQ(outcome.err, Summary(5));
  // The status byte decides the save type: '*' gives Private/Unread, '-' Public/Read, '+'
  // Private/Read, and the default of messages 3 and 4 Public/Unread.
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[0], "Private/Unread") +
                           ArchiveBlock(messages[1], "Public/Read", SecondMessageInArchive()) +
                           ArchiveBlock(messages[2], "Public/Unread") + ArchiveBlock(messages[3], "Public/Unread") +
                           ArchiveBlock(messages[5], "Private/Read"));
}

TEST_F(QwkHandoff, HandoffOnStandardOutputByteForByteAndThroughStowmail) {
  std::vector<TestMessage> messages = VariedMessages();
  WritePacket(messages);
  Outcome handoff = Run({packet, "12/2"});
  EXPECT_EQ(handoff.exitCode, 0) << handoff.err;
  EXPECT_EQ(handoff.err, "");
  EXPECT_EQ(handoff.out, CrLf({"QWKHANDOFF 2.00 message hand-off", "Cobweb BBS", "Sysop: Kati Sysop",
                               "Tallinn, +372 555 0100", "-", "-", "COBWEB", "12", "2", "-", "03-14-95", "21:07",
                               "BOB JONES", "ANN SMITH", "Turtle pictures", "", "4"}) +
                             CrLf(SecondMessageInArchive()));

  // The same bytes given to STOWMAIL by hand must lead to the archive that --stow would make.
  Outcome stowed = StowHandoff(handoff.out, archives);
  EXPECT_EQ(stowed.exitCode, 0) << stowed.out;
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[1], "Public/Read", SecondMessageInArchive()));
}

TEST_F(QwkHandoff, DeletedMessagesOnlyWhenNamedOneByOne) {
  std::vector<TestMessage> messages = VariedMessages();
  WritePacket(messages);
  // "5" takes in a whole conference, "12/5" names the deleted message itself. The archive follows
  // the order of the packet and not that of the selections, so 12/5 comes first.
  Outcome conference = Stow({"5", "12/5"});
  EXPECT_EQ(conference.exitCode, 0) << conference.err;
  EXPECT_EQ(conference.err, Summary(2));
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[4], "Public/Unread") +
                           ArchiveBlock(messages[5], "Private/Read"));
}

TEST_F(QwkHandoff, ListsEveryMessageWideWithTheWholeFields) {
  WritePacket(VariedMessages());
  Outcome outcome = Run({"--wide", packet}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::string header =
      " Conf  Area     Number   St   Date      Time   From                       To                         Subject\n";
  std::string first = "   12  Turtles  1        *    03-14-95  21:07  J\u00F6rg \u00C4cker                 "
                      "BOB JONES                  Turtle pictures\n";
  ASSERT_EQ(outcome.out.substr(0, header.size() + first.size()), header + first);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 7);
  EXPECT_NE(outcome.out.find("\n   12  Turtles  5          D  03-14-95"), std::string::npos) << outcome.out;
}

TEST_F(QwkHandoff, DirectoryPacketAsAZipFile) {
  std::vector<TestMessage> messages = VariedMessages();
  fs::path directory = dir.path / "COBWEB";
  fs::create_directory(directory);
  // The names are in lower case, and the files are still found. The archive keeps the name COBWEB,
  // here both the BBS ID and the directory's name.
  WriteFileBytes(directory / "control.dat", QwkControlDat());
  WriteFileBytes(directory / "messages.dat", QwkMessagesDat(messages));
  packet = directory.string();
  Outcome outcome = Stow({"12/1"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[0], "Private/Unread"));
}

TEST_F(QwkHandoff, ArchiveNamedAfterThePacketWithoutABbsId) {
  std::vector<TestMessage> messages = {TestMessage{}};
  packet = dir.File("NIGHT.QWK");
  // The last field has a number but no comma and no ID after it, so the archive is named after
  // NIGHT.QWK. The telephone number is empty as well, and the source line then shows the city
  // alone.
  WritePacket(messages, QwkControlDat("Cobweb BBS", "Tallinn", "", "Kati", "0"));
  Outcome outcome = Stow();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, Summary(1, "NIGHT"));
  EXPECT_EQ(ReadFileBytes(archives / "NIGHT.ZV"), ArchiveHeader("Cobweb BBS (Tallinn)") +
                                                      ArchiveBlock(messages[0], "Public/Unread"));
}

TEST_F(QwkHandoff, BadPacketsSayWhatIsWrongAndTouchNothing) {
  std::string messages = QwkMessagesDat({TestMessage{}});
  // The sound parts come from the same builders as the good packets, so each row has one fault. In
  // the row of 387 bytes, one message makes 3 blocks or 384 bytes, and "xyz" adds the 3 that break
  // the rule.
  struct Case {
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"PK\x03\x04 but no ZIP file at all", "it is not a ZIP file"},
      {ZipOf({{"CONTROL.DAT", QwkControlDat()}}), "it holds no MESSAGES.DAT"},
      {ZipOf({{"MESSAGES.DAT", messages}}), "it holds no CONTROL.DAT"},
      {ZipOf({{"CONTROL.DAT", QwkControlDat()}, {"MESSAGES.DAT", messages + "xyz"}}),
       "MESSAGES.DAT is 387 bytes, not a whole number of 128-byte blocks"},
      {ZipOf({{"CONTROL.DAT", QwkControlDat("B", "C", "P", "S", "0,../UP")}, {"MESSAGES.DAT", messages}}),
       "its BBS ID \"../UP\" cannot name an archive file"},
      {ZipOf({{"CONTROL.DAT", QwkControlDat("B", "C", "P", "S", "0,A\\B")}, {"MESSAGES.DAT", messages}}),
       "its BBS ID \"A\\B\" cannot name an archive file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFileBytes(packet, c.bytes);
    std::vector<std::string> before = Tree(dir.path);
    // The list, the hand-off file and the archiving run must all refuse the packet in the same
    // words and with the same code, although the list needs neither a BBS ID nor an archive.
    for (std::vector<std::string> args : {std::vector<std::string>{packet}, {packet, "12/1"},
                                          {"--stow", archives.string(), packet}}) {
      Outcome outcome = Run(args);
      EXPECT_EQ(outcome.exitCode, 66);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "qwkhandoff: " + packet + ": " + c.fault + "\n");
    }
    EXPECT_EQ(Tree(dir.path), before);
  }
  Outcome missing = Run({dir.File("NOSUCH.QWK")});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_EQ(missing.err, "qwkhandoff: " + dir.File("NOSUCH.QWK") + ": it cannot be opened: No such file or directory\n");
}

TEST_F(QwkHandoff, DamagedMessageSkippedTheOthersArchived) {
  std::vector<TestMessage> messages(3);
  messages[0].number = "1";
  messages[1].number = "2";
  // A count of 0 gives no length to step over, yet message 3 behind it must still be found. The
  // report says block 4 because block 1 is the packet's own header and message 1 takes blocks 2
  // and 3.
  messages[1].blockCount = "0";
  messages[2].number = "3";
  WritePacket(messages);
  Outcome outcome = Stow();
  // The code tells of the damage although two messages were archived; the summary counts those
  // two.
  EXPECT_EQ(outcome.exitCode, 65);
  EXPECT_EQ(outcome.err, "qwkhandoff: " + packet + ": message 12/2 (block 4): block count is 0; skipped\n" + Summary(2));
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[0], "Public/Unread") +
                           ArchiveBlock(messages[2], "Public/Unread"));

  Outcome list = Run({packet});
  EXPECT_EQ(list.exitCode, 65);
  // The heading and the two sound messages; the damaged one gets no row.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3);
}

TEST_F(QwkHandoff, WrongArgumentsAndMessagesNotThere) {
  WritePacket({TestMessage{}});
  auto refused = [](const std::string& fault) {
    return "qwkhandoff: " + fault +
           "; usage: qwkhandoff [--wide] [--charset NAME] PACKET [CONF/NUMBER] | --stow DIRECTORY [--again] "
           "[--charset NAME] PACKET... [SELECTION...] | --export mbox|maildir ARCHIVE.ZV [TARGET] "
           "(qwkhandoff --help tells more)\n";
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 64, refused("no packet is named")},
      {{packet, "12/1", "12/2"}, 64, refused("a word too many: \"12/2\"")},
      {{"--stow", archives.string()}, 64, refused("no packet is named")},
      {{"--wide=yes", packet}, 64, refused("--wide takes no value")},
      {{packet, "12/"}, 64, refused("\"12/\" is neither CONF/NUMBER nor CONF nor a conference's name")},
      {{"--stow"}, 64, refused("--stow needs the archive directory")},
      {{"--stow", archives.string(), "--stow", archives.string(), packet}, 64, refused("--stow is given twice")},
      {{"-x", packet}, 64, refused("unknown option -x")},
      {{packet, "--charset"}, 64, refused("--charset needs the name of a character set")},
      {{"--charset", "klingon", packet}, 64, refused("iconv knows no character set klingon")},
      {{"--again", packet}, 64, refused("--again belongs to --stow")},
      {{"--wide", packet, "12/1"}, 64, refused("--wide belongs to the list")},
      {{packet, "twelve/1"}, 67,
       "qwkhandoff: " + packet + ": there is no conference named \"twelve/1\"; its conferences are 12 \"Turtles\"\n"},
      {{packet, "TURTLES"}, 64, refused("name one message as CONF/NUMBER to get its hand-off file")},
      {{packet, "12"}, 64, refused("name one message as CONF/NUMBER to get its hand-off file")},
      {{packet, "12/9"}, 67, "qwkhandoff: " + packet + ": there is no message 12/9\n"},
      {{"--stow", archives.string(), packet, "12/1", "7"}, 67,
       "qwkhandoff: " + packet + ": there is no message in conference 7\n"},
      {{"--stow", "", packet}, 64, refused("the archive directory is empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitCode, c.code);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(archives));
}

// The directory is checked before the first run: nothing is archived, and
// the code is the one STOWMAIL would end with.
TEST_F(QwkHandoff, AnArchiveDirectoryThatCannotBeUsedIsNamedWithTheReason) {
  // Two messages, so that a check made anew for each of them would show up as a second line on
  // standard error.
  WritePacket({TestMessage{}, TestMessage{}});
  WriteFileBytes(dir.path / "plain-file", "x");
  struct Case {
    fs::path directory;
    std::vector<std::string> environment;
    int code;
    std::string reason;
  } cases[] = {
      {dir.path / "nodir", {}, 3, "the archive directory does not exist"},
      {dir.path / "nodir" / "below", {}, 3, "the archive directory does not exist"},
      {dir.path / "plain-file", {}, 3, "the archive directory is not a directory"},
      // A superuser may write anywhere: the refusal is that of the file system.
      {archives, {"DOSHOST_FAULT=open:1:13"}, 5, "the archive directory cannot be written: Permission denied"},
      {archives, {"DOSHOST_FAULT=open:1:30"}, 150, "the archive directory cannot be written: Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Taken anew for each row. The comparison after the run also shows that trying whether the
    // directory can be written leaves nothing behind.
    auto before = Snapshot(dir.path);
    Outcome outcome = Run({"--stow", c.directory.string(), packet}, c.environment);
    EXPECT_EQ(outcome.exitCode, c.code);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "qwkhandoff: " + c.directory.string() + ": " + c.reason + "; nothing archived\n");
    EXPECT_EQ(Snapshot(dir.path), before);
  }
}

// The archive is read to skip what it holds, before any STOWMAIL runs, the
// way STOWMAIL opens it: a FIFO or a link to /dev/zero planted under its
// name can neither hold the run nor feed it without end (a run that hangs
// is killed by the launcher's deadline, a guard, not a measure). Nothing is
// archived, and the name is refused with 5.
TEST_F(QwkHandoff, APlantedArchiveNameNeitherHoldsNorFeedsTheRun) {
  WritePacket({TestMessage{}});
  const fs::path archive = archives / "COBWEB.ZV";
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    // Takes away what the last round planted. For a link this removes the link and not its target,
    // and in the first round there is nothing to remove, which is no error.
    fs::remove(archive);
    if (fifo) {
      ASSERT_EQ(mkfifo(archive.c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/zero", archive);
    }
    Launch launch = ProgramLaunch(qwkhandoff, {"--stow", archives.string(), packet});
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    bool timedOut = false;
    // Started here and not through Run, because the test needs its own limit of 30 seconds and
    // must know whether it was reached.
    Outcome outcome = FinishProgramWithin(StartProgram(launch), 30, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(outcome.exitCode, 5) << outcome.err;
    EXPECT_NE(outcome.err.find("the archive cannot be read"), std::string::npos) << outcome.err;
    EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
    // symlink_status looks at the name itself and does not follow a link, so this shows that the
    // planted thing is still there and was not replaced by an archive.
    EXPECT_TRUE(fifo ? fs::is_fifo(fs::symlink_status(archive)) : fs::is_symlink(fs::symlink_status(archive)));
  }
}

TEST_F(QwkHandoff, StowmailFromPathWhenNoneIsBesideIt) {
  WritePacket({TestMessage{}});
  fs::path alone = dir.path / "alone";
  fs::create_directory(alone);
  // The copy goes into a folder without a stowmail, which leaves PATH as the one place to look.
  fs::copy_file(qwkhandoff, alone / "qwkhandoff");
  std::string program = (alone / "qwkhandoff").string();

  Outcome none = Run({"--stow", archives.string(), packet}, {"PATH=/nonexistent"}, program);
  EXPECT_EQ(none.exitCode, 69);
  EXPECT_EQ(none.err, "qwkhandoff: there is no stowmail beside qwkhandoff or on PATH\n");
  EXPECT_TRUE(fs::is_empty(archives));

  // The two runs differ in PATH alone. The first entry does not exist, so the search has to go on
  // to the second.
  Outcome onPath = Run({"--stow", archives.string(), packet}, {"PATH=/nonexistent:" BIN_DIR}, program);
  EXPECT_EQ(onPath.exitCode, 0) << onPath.err;
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(TestMessage{}, "Public/Unread"));
}

// A stowmail of the test's own beside a copy of qwkhandoff: it shows how it
// was started. A failure injected into qwkhandoff is not passed on.
TEST_F(QwkHandoff, HowStowmailIsStarted) {
  WriteThreeMessages();
  fs::path log = dir.path / "runs.log";
  // The script logs the number of arguments, both arguments and two variables on one line, and
  // then its standard input.
  std::string program = BesideStowmail(
      "#!/bin/sh\n"
      "printf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$BIOS_ICA\" \"$DOSHOST_FAULT\" >>" + log.string() + "\n"
      "cat >>" + log.string() + "\n");

  // The blank in the name shows that the directory arrives as one argument: split at the blank, it
  // would make the count 3.
  fs::path blanks = dir.path / "archive dir";
  fs::create_directory(blanks);
  Outcome outcome = Run({"--stow", blanks.string(), packet, "12/2"}, {"DOSHOST_FAULT=unlink:1:5"}, program);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  Outcome handoff = Run({packet, "12/2"});
  // Read from the left: two arguments, the first empty, the directory, the signature D2, and no
  // DOSHOST_FAULT. What follows must be, byte for byte, the hand-off file that the run without
  // --stow prints.
  EXPECT_EQ(ReadFileBytes(log), "2||" + blanks.string() + "|D2|\n" + handoff.out);
}

// A stowmail of the test's own that ends the way it is told, from the run
// STOW_FROM on (the first when not set).
TEST_F(QwkHandoff, AFailedStowmailRunIsSaidInWords) {
  WriteThreeMessages();
  fs::path count = dir.path / "runs";
  // The script reads its input to the end, adds a line to the file of runs and counts the lines.
  // With fewer than STOW_FROM it ends well; from then on it prints a report and ends as STOW_END
  // says, by an exit code or by a signal to itself.
  std::string program = BesideStowmail(
      "#!/bin/sh\n"
      "cat >/dev/null\n"
      "echo x >>" + count.string() + "\n"
      "[ \"$(wc -l <" + count.string() + ")\" -lt \"${STOW_FROM:-1}\" ] && exit 0\n"
      "echo 'Runtime error 003 at 0000:0000.'\n"
      "[ \"$STOW_END\" = signal ] && kill -TERM $$\n"
      "exit \"$STOW_END\"\n");
  // A run ended by a signal is passed on as 128 plus the signal's number, as shells do: 143 for
  // SIGTERM, which is 15 on Linux.
  struct Case {
    std::string end;
    int code;
    std::string words;
  } cases[] = {
      {"2", 2, "file not found"},        {"3", 3, "path not found"},
      {"5", 5, "access denied"},         {"100", 100, "read error"},
      {"101", 101, "disk full"},         {"150", 150, "the disk is write-protected"},
      {"152", 152, "the drive is not ready"}, {"157", 157, "device fault"},
      {"162", 162, "general failure of the device"}, {"255", 255, "Ctrl-Break"},
      {"signal", 128 + SIGTERM, "ended by the signal Terminated"},
  };
  std::string none = "qwkhandoff: none of the 3 messages from " + packet + " was archived in " + archives.string() +
                     "/COBWEB.ZV\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    fs::remove(count);
    Outcome failed = Run({"--stow", archives.string(), packet}, {"STOW_END=" + c.end}, program);
    EXPECT_EQ(failed.exitCode, c.code);
    EXPECT_EQ(failed.out, "");  // the run's own report is not passed on
    // One line about message 12/1 and none about the other two: the run stops at the first failure
    // instead of trying the rest.
    EXPECT_EQ(failed.err, "qwkhandoff: " + packet + ": message 12/1: stowmail ended with code " +
                              std::to_string(c.code) + " (" + c.words + ")\n" + none);
  }
  // The count must start anew here. With STOW_FROM=2 the first run finds 1 line and ends well, the
  // second finds 2 and fails; lines left over would make the first one fail.
  fs::remove(count);
  Outcome second = Run({"--stow", archives.string(), packet}, {"STOW_END=101", "STOW_FROM=2"}, program);
  EXPECT_EQ(second.exitCode, 101);
  EXPECT_EQ(second.err, "qwkhandoff: " + packet + ": message 12/2: stowmail ended with code 101 (disk full)\n" +
                            "qwkhandoff: 1 of 3 messages from " + packet + " archived in " + archives.string() +
                            "/COBWEB.ZV\n");
}

TEST_F(QwkHandoff, TheReaderSignatureIsSetWhateverTheEnvironment) {
  WritePacket({TestMessage{}});
  // A wrong value on purpose: handed on as it is, it would make STOWMAIL refuse, so success shows
  // that it was replaced.
  Outcome outcome = Run({"--stow", archives.string(), packet}, {"BIOS_ICA=2D"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(TestMessage{}, "Public/Unread"));
}

TEST_F(QwkHandoff, NightOwlStowedAsTheHandoffFilesOneByOne) {
  fs::path nightOwl = fs::path(QWK_FIXTURE_DIR) / "NIGHTOWL.QWK";
  ASSERT_TRUE(fs::exists(nightOwl)) << "the committed NIGHTOWL.QWK fixture is missing";
  packet = nightOwl.string();

  Outcome list = Run({packet});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 5);

  // A directory of its own, so that the archive made message by message can be compared with the
  // one made in a single run.
  fs::path oneByOne = dir.path / "one-by-one";
  fs::create_directory(oneByOne);
  // The numbers in this packet start at 0, so 0/0 to 0/3 are its four messages, all in conference
  // 0.
  for (int number = 0; number < 4; ++number) {
    Outcome handoff = Run({packet, "0/" + std::to_string(number)});
    ASSERT_EQ(handoff.exitCode, 0) << handoff.err;
    Outcome stowed = StowHandoff(handoff.out, oneByOne);
    ASSERT_EQ(stowed.exitCode, 0) << stowed.out;
  }
  Outcome outcome = Stow();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, Summary(4, "NIGHTOWL"));
  std::string archive = ReadFileBytes(archives / "NIGHTOWL.ZV");
  EXPECT_EQ(archive, ReadFileBytes(oneByOne / "NIGHTOWL.ZV"));
  EXPECT_EQ(archive.substr(0, 200), ArchiveHeader("Night Owl BBS (Portland, OR, 503-555-0199)").substr(0, 200));
  EXPECT_NE(archive.find("Conf & Msg Num:      0/3"), std::string::npos);
  // A line of 300 characters in a real packet is split the same way as in the built ones, into 255
  // and 45.
  EXPECT_NE(archive.find("\r\n" + std::string(255, 'x') + "\r\n" + std::string(45, 'x') + "\r\n"), std::string::npos);
}

namespace {

// COBWEB.QWK of count messages numbered from 1, and archives/, in dir.
void PutNumberedPacket(const std::string& dir, size_t count) {
  std::vector<TestMessage> messages(count);
  for (size_t i = 0; i < messages.size(); ++i) messages[i].number = std::to_string(i + 1);
  WriteFileBytes(dir + "/COBWEB.QWK", QwkZip(messages));
  fs::create_directory(dir + "/archives");
}

}  // namespace

// On the terminal that standard error is, and only there.
TEST(QwkHandoffOnATerminal, ProgressLineWhenThereAreMany) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  PutNumberedPacket(terminal.Dir(), 25);
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " --stow archives COBWEB.QWK 2>/dev/tty"));
  EXPECT_TRUE(terminal.WaitForText("qwkhandoff: 25 of 25 archived")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForText("qwkhandoff: 25 messages from COBWEB.QWK archived in archives/COBWEB.ZV"))
      << terminal.Screen();
  EXPECT_EQ(terminal.WaitForExit(), 0);
  std::string archive = ReadFileBytes(terminal.Dir() + "/archives/COBWEB.ZV");
  EXPECT_NE(archive.find("Conf & Msg Num:     12/25 "), std::string::npos);
}

TEST(QwkHandoffOnATerminal, NoProgressLineWhenStandardErrorIsAFile) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  PutNumberedPacket(terminal.Dir(), 25);
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " --stow archives COBWEB.QWK"));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.TerminalOutput().find("archived"), std::string::npos);
  EXPECT_EQ(terminal.Stderr(), "qwkhandoff: 25 messages from COBWEB.QWK archived in archives/COBWEB.ZV\n");
}

TEST(QwkHandoffOnATerminal, NoProgressLineForAFew) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  PutNumberedPacket(terminal.Dir(), 19);
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " --stow archives COBWEB.QWK"));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.TerminalOutput().find("archived"), std::string::npos);
  EXPECT_EQ(terminal.Stderr(), "qwkhandoff: 19 messages from COBWEB.QWK archived in archives/COBWEB.ZV\n");
}

namespace {

// Fields longer than an 80-column list has room for.
std::vector<TestMessage> LongFieldMessages() {
  std::vector<TestMessage> messages(2);
  // The fields are 22, 25 and 25 characters long. The second message has short ones, to show that
  // a row ends where its subject ends.
  messages[0].fromName = "Annabel Smithson-Jones";
  messages[0].toName = "Bob Jones <bob@example.or";
  messages[0].subject = "Turtle pictures, the rest";
  messages[1].number = "2";
  messages[1].fromName = "ed";
  messages[1].toName = "ALL";
  messages[1].subject = "Hi";
  return messages;
}

// The width of a line of UTF-8 text in glyphs.
size_t Glyphs(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST_F(QwkHandoff, TheListFitsEightyColumnsWithoutATerminal) {
  WritePacket(LongFieldMessages());
  struct Case {
    std::vector<std::string> args;
    std::string locale;
    std::string first;
  } cases[] = {
      {{packet}, "LC_ALL=C.UTF-8",
       "   12  1             03-14-95  21:07  Annabel Smi\u2026  Bob Jones <b\u2026  Turtle pictu\u2026"},
      {{packet}, "LC_ALL=C", "   12  1             03-14-95  21:07  Annabel Smi~  Bob Jones <b~  Turtle pictu~"},
      {{"--wide", packet}, "LC_ALL=C.UTF-8",
       "   12  Turtles  1             03-14-95  21:07  Annabel Smithson-Jones     Bob Jones <bob@example.or  "
       "Turtle pictures, the rest"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.first);
    Outcome outcome = Run(c.args, {c.locale});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = outcome.out.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(outcome.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    EXPECT_EQ(lines[1], c.first);
    if (c.args[0] != "--wide") {
      for (const std::string& line : lines) EXPECT_LE(Glyphs(line), 80u) << line;
    }
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "Hi");
  }
}

// On a terminal the list is as wide as the terminal, however wide that is:
// down to 40 columns its rows never wrap; the fields are cut first, then
// Time, To and St are left out, in this order.
TEST(QwkHandoffOnATerminal, TheListFitsTheTerminal) {
  SKIP_WITHOUT_TMUX();
  // The widths lie on both sides of each change: St comes in at 41, To at 47 and Time at 54. From
  // there on the three fields share what room there is.
  struct Case {
    int width;
    std::string leftOut;
  } cases[] = {
      {40, " Time To St"}, {41, " Time To"}, {46, " Time To"}, {47, " Time"}, {53, " Time"},
      {54, ""},            {60, ""},         {80, ""},         {100, ""},     {132, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TmuxTerminal terminal;
    WriteFileBytes(terminal.Dir() + "/COBWEB.QWK", QwkZip(LongFieldMessages()));
    TmuxTerminal::Options options;
    options.width = c.width;
    // Sends the list to the terminal itself instead of the standard output that the harness keeps,
    // so that the terminal's width applies.
    ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " COBWEB.QWK >/dev/tty", options));
    EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Stderr();
    std::vector<std::string> rows = terminal.ScreenLines();
    // A row that wrapped would make a fourth one.
    size_t used = 0;
    for (const std::string& row : rows) used += !row.empty();
    EXPECT_EQ(used, 3u) << terminal.Screen();
    ASSERT_FALSE(rows.empty());
    std::string leftOut;
    for (const char* heading : {"Time", "To", "St", "Date"}) {
      // The blanks around both texts let a heading match as a whole word, also at the ends of the
      // row. Date is looked for too, although no case expects it to go: were it missing, it would
      // show up in leftOut.
      if ((" " + rows[0] + " ").find(std::string(" ") + heading + " ") == std::string::npos) {
        leftOut += std::string(" ") + heading;
      }
    }
    EXPECT_EQ(leftOut, c.leftOut) << rows[0];
    bool cut = terminal.Screen().find("\u2026") != std::string::npos;
    // At 114 columns the longest values fit uncut: the fixed 42 and the fields of 22, 25 and 25.
    // So the list is cut at 100 and whole at 132.
    EXPECT_EQ(cut, c.width < 114) << terminal.Screen();  // 42 + 22 + 25 + 25 columns
    EXPECT_EQ(terminal.Screen().find("Turtle pictures, the rest") != std::string::npos, c.width >= 114);
  }
}

// Mail text from a gateway, in the character set it came in, and what the
// archive holds of it in code page 437.
TEST_F(QwkHandoff, TheCharsetOfAGatewayPacketBecomesCodePage437) {
  const std::string cp437Text = "Caf\x82 cr\x8Ame, gr\x81\xE1" "e aus M\x81nchen";
  struct Case {
    std::string charset;
    std::string text;     // the mail text as the gateway wrote it
    std::string archived;
    std::string said;     // on standard error, before the summary
  } cases[] = {
      {"latin1", "Caf\xE9 cr\xE8me, gr\xFC\xDF" "e aus M\xFCnchen", cp437Text, ""},
      {"utf-8", "Caf\u00E9 cr\u00E8me, gr\u00FC\u00DF" "e aus M\u00FCnchen \u20AC5", cp437Text + " ?5",
       "1 character has no code page 437 form and became \"?\""},
      {"ISO-8859-15", "Caf\xE9 cr\xE8me, gr\xFC\xDF" "e aus M\xFCnchen \xA4" "5", cp437Text + " ?5",
       "1 character has no code page 437 form and became \"?\""},
      {"utf-8", "Caf\xE9 \xFF", "Caf? ?", "4 bytes are no utf-8 text and became \"?\""},  // subject and text
      {"cp437", cp437Text + " \xEE", cp437Text + " \xEE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + ": " + c.archived);
    fs::remove(archives / "COBWEB.ZV");
    TestMessage message;
    message.subject = c.text.substr(0, 25);
    message.fromName = c.charset == "cp437" ? "J\x94rg" : c.charset == "utf-8" ? "J\u00F6rg" : "J\xF6rg";
    message.lines = {c.text};
    WritePacket({message});
    Outcome outcome = Run({"--stow", archives.string(), "--charset", c.charset, packet});
    std::string said = c.said.empty() ? "" : "qwkhandoff: " + packet + ": message 12/1: " + c.said + "\n";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, said + Summary(1, "COBWEB", "; 1 read as " + c.charset));
    std::string archive = Archive();
    EXPECT_NE(archive.find("\r\n" + c.archived + "\r\n"), std::string::npos) << archive;
    EXPECT_NE(archive.find("From: J\x94rg "), std::string::npos) << archive;

    // The hand-off file on standard output is converted the same way.
    Outcome handoff = Run({"--charset", c.charset, packet, "12/1"});
    EXPECT_EQ(handoff.exitCode, 0);
    EXPECT_NE(handoff.out.find("\r\n" + c.archived + "\r\n"), std::string::npos);
  }
}

// A code page 437 packet is left byte for byte alone, whatever the name.
TEST_F(QwkHandoff, ACodePage437PacketIsKeptByteForByte) {
  std::vector<TestMessage> messages = VariedMessages();
  WritePacket(messages);
  // Message 1 has all the high bytes but 0xE3, so a conversion of any of them would show. The run
  // without --charset gives the text to compare with.
  Outcome plain = Run({packet, "12/1"});
  for (const char* name : {"cp437", "CP437", "ibm437"}) {
    Outcome named = Run({"--charset", name, packet, "12/1"});
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_EQ(named.out, plain.out) << name;
  }
  EXPECT_EQ(Run({"--stow", archives.string(), "--charset", "cp437", packet, "12/1"}).exitCode, 0);
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[0], "Private/Unread"));
}

TEST_F(QwkHandoff, AMessageAlreadyArchivedIsNotArchivedAgain) {
  std::vector<TestMessage> messages = VariedMessages();
  WritePacket(messages);
  std::string once = cobwebHeader + ArchiveBlock(messages[0], "Private/Unread");
  std::string allOnce = once + ArchiveBlock(messages[1], "Public/Read", SecondMessageInArchive()) +
                        ArchiveBlock(messages[2], "Public/Unread") + ArchiveBlock(messages[3], "Public/Unread") +
                        ArchiveBlock(messages[5], "Private/Read");
  std::string in = " from " + packet + " archived in " + archives.string() + "/COBWEB.ZV";
  // The steps build on one another: the archive stays between them, and each expects what the
  // earlier ones left. Their order must not be changed.
  struct Step {
    std::vector<std::string> args;
    std::string summary;
    std::string archive;
  } steps[] = {
      {{"12/1"}, "1 message" + in, once},
      {{"12/1"}, "the message from " + packet + " was not archived in " + archives.string() +
                     "/COBWEB.ZV; 1 already archived", once},
      {{}, "4 of 5 messages" + in + "; 1 already archived", allOnce},
      {{}, "none of the 5 messages from " + packet + " was archived in " + archives.string() +
               "/COBWEB.ZV; 5 already archived", allOnce},
      {{"--again", "12/1"}, "1 message" + in, allOnce + ArchiveBlock(messages[0], "Private/Unread")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.summary);
    Outcome outcome = Stow(step.args);
    // Finding that all is archived already is no failure, so the code is 0 even when nothing was
    // added.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "qwkhandoff: " + step.summary + "\n");
    EXPECT_EQ(Archive(), step.archive);
  }
}

namespace {

// The lines of a block as a text that quotes it: its addressing lines, or
// its whole head with the line of '-'.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  // Steps over both bytes of each CR LF. Text after the last line end would be dropped, but
  // ArchiveBlock's text ends with one.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TestMessage Numbered(const std::string& number, std::vector<std::string> lines) {
  TestMessage message;
  message.number = number;
  message.lines = std::move(lines);
  return message;
}

}  // namespace

// A message counts as archived only when the archive holds its whole block,
// byte for byte: not when other text holds its addressing lines, nor when
// an earlier version of it is there.
TEST_F(QwkHandoff, AlreadyArchivedMeansTheWholeBlockByteForByte) {
  TestMessage asked = Numbered("1", {"Hello Bob,", "here they are."});
  std::vector<std::string> head = LinesOf(ArchiveBlock(asked, "Public/Unread"));
  head.resize(5);  // the four head lines and the line of '-'
  // The From, Conf & Msg Num and Subject lines: enough to tell which message is meant, but not
  // proof that its block is there.
  std::vector<std::string> addressing(head.begin(), head.begin() + 3);
  // Looks very much like a stored block, with a line of '=' before the head and after the text.
  // Only the text differs from that of the message asked for, so the comparison has to reach
  // beyond the head.
  std::vector<std::string> quotingHead = {"You wrote:", equals};
  quotingHead.insert(quotingHead.end(), head.begin(), head.end());
  quotingHead.push_back("other text");
  quotingHead.push_back(equals);
  std::vector<std::string> quotingAddress = {equals};
  quotingAddress.insert(quotingAddress.end(), addressing.begin(), addressing.end());
  TestMessage corrected = Numbered("1", {"Hello Bob,", "here they are, all of them."});
  struct Case {
    std::string what;
    TestMessage before;  // archived first
    TestMessage now;
    std::string summary;
  } cases[] = {
      {"a text quoting its addressing lines", Numbered("2", quotingAddress), asked, "1 message" },
      {"a text quoting its whole head", Numbered("2", quotingHead), asked, "1 message"},
      {"a corrected re-post under the same number", asked, corrected, "1 message"},
      {"the same message", asked, asked, "the message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(archives / "COBWEB.ZV");
    // The earlier message is archived from a packet of its own, and the same path then gets the
    // second packet, so the archive is all that links the two runs.
    WritePacket({c.before});
    ASSERT_EQ(Stow().exitCode, 0);
    std::string first = Archive();
    WritePacket({c.now});
    Outcome outcome = Stow();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    bool added = c.summary == "1 message";
    EXPECT_EQ(outcome.err, added ? Summary(1)
                                 : "qwkhandoff: the message from " + packet + " was not archived in " +
                                       archives.string() + "/COBWEB.ZV; 1 already archived\n");
    // A corrected message is added after the earlier one, which stays as it was.
    EXPECT_EQ(Archive(), first + (added ? ArchiveBlock(c.now, "Public/Unread") : ""));
  }
}

// Stored under one charset, a message is another block under another one;
// forgetting --charset for a UTF-8 packet makes no second copy.
TEST_F(QwkHandoff, AMessageStoredUnderAnotherCharset) {
  // In latin1 \xE9 is the e with an acute accent; code page 437 has it at \x82 and something else
  // at \xE9. Read without its charset, the same packet therefore gives another block, which is
  // added.
  TestMessage latin1 = Numbered("1", {"Caf\xE9 au lait"});
  TestMessage utf8 = Numbered("2", {"Caf\u00E9 au lait"});
  TestMessage inCp437 = Numbered("1", {"Caf\x82 au lait"});
  struct Case {
    TestMessage message;
    std::string first, second;  // --charset, "" for none
    std::string archivedAgain;  // the text of the second block, if any
  } cases[] = {
      {latin1, "latin1", "", "Caf\xE9 au lait"},     // taken as code page 437 now
      {latin1, "latin1", "cp437", "Caf\xE9 au lait"},
      {utf8, "utf-8", "", ""},                        // read as UTF-8 either way
      {utf8, "", "utf-8", ""},
      {inCp437, "", "cp437", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    fs::remove(archives / "COBWEB.ZV");
    WritePacket({c.message});
    auto stow = [&](const std::string& charset) {
      std::vector<std::string> args = {"--stow", archives.string(), packet};
      // The option goes before --stow here, so the words are put in at the front.
      if (!charset.empty()) args.insert(args.begin(), {"--charset", charset});
      return Run(args);
    };
    ASSERT_EQ(stow(c.first).exitCode, 0);
    std::string first = Archive();
    // Whichever charset a row starts with, the first run must store the same text. Otherwise the
    // second run would be compared with a wrong block.
    EXPECT_NE(first.find("\r\nCaf\x82 au lait\r\n"), std::string::npos) << first;
    Outcome again = stow(c.second);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    TestMessage stored = c.message;
    stored.lines = {c.archivedAgain};
    // An empty archivedAgain means that the second run found the block and added nothing.
    EXPECT_EQ(Archive(), first + (c.archivedAgain.empty() ? "" : ArchiveBlock(stored, "Public/Unread")));
  }
}

// Without --charset a gateway's UTF-8 is read as UTF-8, message by message
// and in CONTROL.DAT, while code page 437 stays byte for byte.
TEST_F(QwkHandoff, GatewayTextIsReadAsUtf8WithoutBeingTold) {
  std::vector<TestMessage> messages = VariedMessages();  // code page 437
  TestMessage gateway = Numbered("7", {"Gr\u00FC\u00DFe aus M\u00FCnchen \u20AC5"});
  gateway.fromName = "J\u00F6rg";
  messages.push_back(gateway);
  std::string controlDat = QwkControlDat("Caf\u00E9 Gateway \u20AC", "M\u00FCnchen");
  WritePacket(messages, controlDat);

  Outcome outcome = Stow();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::string said = "qwkhandoff: " + packet + ": ";
  std::string controlSaid = said + "CONTROL.DAT: 1 character has no code page 437 form and became \"?\"\n";
  EXPECT_EQ(outcome.err, controlSaid + said + "message 12/7: 1 character has no code page 437 form and became "
                         "\"?\"\nqwkhandoff: 6 messages from " + packet + " archived in " + archives.string() +
                         "/COBWEB.ZV; 1 read as UTF-8\n");
  // CONTROL.DAT is said of where it is used: in the hand-off files.
  EXPECT_EQ(Run({packet, "12/1"}).err, controlSaid);
  EXPECT_EQ(Run({packet}).err, said + "message 12/7: 1 character has no code page 437 form and became \"?\"\n");
  TestMessage stored = gateway;
  stored.fromName = "J\x94rg";
  stored.lines = {"Gr\x81\xE1" "e aus M\x81nchen ?5"};
  EXPECT_EQ(Archive(), ArchiveHeader("Caf\x82 Gateway ? (M\x81nchen, +372 555 0100)") +
                           ArchiveBlock(messages[0], "Private/Unread") +
                           ArchiveBlock(messages[1], "Public/Read", SecondMessageInArchive()) +
                           ArchiveBlock(messages[2], "Public/Unread") + ArchiveBlock(messages[3], "Public/Unread") +
                           ArchiveBlock(messages[5], "Private/Read") + ArchiveBlock(stored, "Public/Unread"));

  Outcome list = Run({"--wide", packet}, {"LC_ALL=C.UTF-8"});
  EXPECT_NE(list.out.find("\n   12  Turtles  7         u   03-14-95  21:07  J\u00F6rg "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n   12  Turtles  1        *    03-14-95"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n   12  Turtles  5          D  03-14-95"), std::string::npos) << list.out;
}

// The '?' counts are those of the messages the run is about.
TEST_F(QwkHandoff, TheCountsNameTheMessagesOfTheRun) {
  // Message 1 has two characters without a code page 437 form, message 2 none, and messages 3 to 7
  // one each. The list therefore speaks of 2 + 5 = 7 characters in 6 messages, names the first
  // five and sums up the rest as "1 more".
  std::vector<TestMessage> messages = {Numbered("1", {"\u20AC and \u2122"}), Numbered("2", {"fine"})};
  for (int number = 3; number <= 7; ++number) messages.push_back(Numbered(std::to_string(number), {"\u20AC"}));
  for (TestMessage& message : messages) message.conference = 5;
  WritePacket(messages);
  std::string said = "qwkhandoff: " + packet + ": ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{packet, "5/2"}, ""},
      {{packet, "5/1"}, said + "message 5/1: 2 characters have no code page 437 form and became \"?\"\n"},
      {{"--charset", "utf-8", packet, "5/3"}, said + "message 5/3: 1 character has no code page 437 form and became \"?\"\n"},
      {{packet, "5/3"}, said + "message 5/3: 1 character has no code page 437 form and became \"?\"\n"},
      {{packet},
       said + "6 messages (5/1, 5/3, 5/4, 5/5, 5/6 and 1 more): 7 characters have no code page 437 form and became "
              "\"?\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.err, c.err);
  }
  Outcome stowed = Stow({"5/2", "5/3"});
  // Message 5/2 is plain ASCII, the same in both character sets, so it is not counted as read as
  // UTF-8.
  EXPECT_EQ(stowed.err, said + "message 5/3: 1 character has no code page 437 form and became \"?\"\n" +
                            "qwkhandoff: 2 messages from " + packet + " archived in " + archives.string() +
                            "/COBWEB.ZV; 1 read as UTF-8\n");
}

TEST_F(QwkHandoff, NightOwlTwiceIsArchivedOnce) {
  fs::path nightOwl = fs::path(QWK_FIXTURE_DIR) / "NIGHTOWL.QWK";
  ASSERT_TRUE(fs::exists(nightOwl)) << "the committed NIGHTOWL.QWK fixture is missing";
  packet = nightOwl.string();
  ASSERT_EQ(Stow().exitCode, 0);
  std::string first = ReadFileBytes(archives / "NIGHTOWL.ZV");
  Outcome again = Stow();
  EXPECT_EQ(again.exitCode, 0);
  // All four are found again, although one holds a line that was split when it was stored: the
  // comparison is made with the block as archived, not with the packet's text.
  EXPECT_NE(again.err.find("; 4 already archived\n"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFileBytes(archives / "NIGHTOWL.ZV"), first);
}

// One rule for names in a ZIP file and a directory; an entry that is no
// plain file is refused like a damaged packet.
TEST_F(QwkHandoff, TheExactNameWinsAndALinkIsRefused) {
  TestMessage lower;
  lower.subject = "from messages.dat";
  TestMessage upper;
  upper.subject = "from MESSAGES.DAT";
  // The lower-case entry comes first in the ZIP file, so taking the first match regardless of case
  // would give the wrong subject.
  WriteFileBytes(packet, ZipOf({{"messages.dat", QwkMessagesDat({lower})},
                                {"CONTROL.DAT", QwkControlDat()},
                                {"MESSAGES.DAT", QwkMessagesDat({upper})}}));
  Outcome zip = Run({packet, "12/1"});
  EXPECT_EQ(zip.exitCode, 0) << zip.err;
  EXPECT_NE(zip.out.find("\r\nfrom MESSAGES.DAT\r\n"), std::string::npos) << zip.out;

  // In the last row a good file in another case stands beside the link. The exact name is chosen
  // first and then refused; the run does not fall back on the other file.
  struct Case {
    std::string what;
    std::string bytes;
  } cases[] = {
      {"a link", ZipOf({{"CONTROL.DAT", QwkControlDat()}}, {{"MESSAGES.DAT", "/etc/passwd"}})},
      {"a link in another case", ZipOf({{"CONTROL.DAT", QwkControlDat()}}, {{"Messages.Dat", "x"}})},
      {"a link after a file of another case",
       ZipOf({{"CONTROL.DAT", QwkControlDat()}, {"messages.dat", QwkMessagesDat({lower})}}, {{"MESSAGES.DAT", "x"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(packet, c.bytes);
    auto before = Snapshot(dir.path);
    Outcome outcome = Stow();
    EXPECT_EQ(outcome.exitCode, 66);
    EXPECT_EQ(outcome.err, "qwkhandoff: " + packet + ": MESSAGES.DAT is not a regular file\n");
    EXPECT_EQ(Snapshot(dir.path), before);
  }

  fs::path directory = dir.path / "COBWEB";
  fs::create_directory(directory);
  WriteFileBytes(directory / "CONTROL.DAT", QwkControlDat());
  // The link leads to sound message data, so the refusal can come from nothing but its being a
  // link.
  WriteFileBytes(dir.path / "elsewhere.dat", QwkMessagesDat({upper}));
  fs::create_symlink(dir.path / "elsewhere.dat", directory / "MESSAGES.DAT");
  Outcome linked = Run({directory.string()});
  EXPECT_EQ(linked.exitCode, 66);
  EXPECT_EQ(linked.err, "qwkhandoff: " + directory.string() + ": MESSAGES.DAT is not a regular file\n");
}

// A packet that mixes character sets, each message labelled as BBS
// software labels it: every one is archived in code page 437 as its
// writer wrote it, whatever --charset says of the unlabelled ones.
TEST_F(QwkHandoff, EachMessageByItsOwnCharacterSet) {
  std::vector<TestMessage> messages(4);
  messages[0].lines = {"caf\x82"};                           // code page 437, unlabelled
  messages[1].lines = {"\x01" "CHRS: LATIN-1 2", "caf\xE9"};  // a kludge
  messages[2].rawText = "caf\u00E9\nau lait\n";               // HEADERS.DAT's Utf8, LF line ends
  messages[3].lines = {"\x01" "CHARSET: CP866", "\xAF\xE0\xA8"};  // no code page 437 form
  for (size_t i = 0; i < messages.size(); ++i) messages[i].number = std::to_string(i + 1);
  std::vector<size_t> offsets = HeaderOffsets(messages);
  std::string headers = HeadersSection(offsets[1], {"Utf8: false"}) + HeadersSection(offsets[2], {"Utf8 = true"});
  WriteFileBytes(packet, ZipOf({{"CONTROL.DAT", QwkControlDat()},
                                {"MESSAGES.DAT", QwkMessagesDat(messages)},
                                {"HEADERS.DAT", headers}}));
  for (const std::string& charset : {std::string(), std::string("latin1")}) {
    SCOPED_TRACE(charset);
    fs::remove(archives / "COBWEB.ZV");
    std::vector<std::string> args = {"--stow", archives.string(), packet};
    if (!charset.empty()) args.insert(args.begin(), "--charset=" + charset);
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The first message alone follows --charset: latin1 reads its 0x82 as
    // a control character, which has no code page 437 form.
    std::string questionMarks = charset.empty() ? "message 12/4: 3 characters" : "2 messages (12/1, 12/4): 4 characters";
    EXPECT_EQ(outcome.err, "qwkhandoff: " + packet + ": " + questionMarks +
                               " have no code page 437 form and became \"?\"\n" +
                               Summary(4, "COBWEB",
                                       "; 3 read by their own character set labels" +
                                           std::string(charset.empty() ? "" : "; 1 read as latin1")));
    std::vector<TestMessage> stored = messages;
    stored[0].lines = {charset.empty() ? "caf\x82" : "caf?"};
    stored[1].lines = {"\x01" "CHRS: LATIN-1 2", "caf\x82"};
    stored[2].lines = {"caf\x82", "au lait"};
    stored[3].lines = {"\x01" "CHARSET: CP866", "???"};
    std::string blocks;
    for (const TestMessage& message : stored) blocks += ArchiveBlock(message, "Public/Unread");
    EXPECT_EQ(Archive(), cobwebHeader + blocks);
  }
  Outcome list = Run({"--wide", packet}, {"LC_ALL=C.UTF-8"});
  EXPECT_NE(list.out.find("\n   12  Turtles  2         l   03-14-95"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n   12  Turtles  1             03-14-95"), std::string::npos) << list.out;
}

// A label no iconv set answers to is passed over, and said.
TEST_F(QwkHandoff, AnUnknownLabelFallsBackAndSaysSo) {
  TestMessage message;
  message.lines = {"\x01" "CHRS: KLINGON 2", "caf\xE9"};
  WritePacket({message});
  Outcome outcome = Run({"--stow", archives.string(), "--charset", "latin1", packet});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "qwkhandoff: " + packet +
                             ": message 12/1: its character set \"KLINGON\" cannot be read here; read as if it named none\n" +
                             Summary(1, "COBWEB", "; 1 read as latin1"));
  EXPECT_NE(Archive().find("\r\ncaf\x82\r\n"), std::string::npos);
}

// Fields longer than the header's 25: the list shows them, the archive
// keeps the 25 of the hand-off file (the text keeps its own lines).
TEST_F(QwkHandoff, TheWholeFieldsListedTheHandoffKeepsItsWidth) {
  TestMessage message;
  const std::string subject = "A rather long subject line, seventy characters at most";
  message.subject = subject.substr(0, 25);
  message.lines = {"Subject: " + subject, "", "Hello"};
  WritePacket({message});
  Outcome list = Run({"--wide", packet}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("  " + subject + "\n"), std::string::npos) << list.out;
  Outcome stowed = Stow();
  EXPECT_EQ(stowed.exitCode, 0) << stowed.err;
  TestMessage archived = message;
  archived.subject = "A rather long subject lin";
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(archived, "Public/Unread"));
}

// Several packets in one run, a reply packet among them: each into its
// archive, a summary each, the exit code the worst of them.
TEST_F(QwkHandoff, SeveralPacketsAndAReplyPacketInOneRun) {
  const std::string others = std::string(FIXTURE_DIR) + "/qwk-others/";
  for (const char* name : {"VISION3.QWK", "VISION3.REP", "TRUNCATED.REP", "TESTBBS.QWK"}) {
    fs::copy_file(others + name, dir.path / name);
  }
  auto at = [&](const char* name) { return (dir.path / name).string(); };
  Outcome outcome = Run({"--stow", archives.string(), at("VISION3.QWK"), at("VISION3.REP"), at("TRUNCATED.REP"),
                         at("TESTBBS.QWK")});
  EXPECT_EQ(outcome.exitCode, 66) << outcome.err;
  auto summary = [&](const char* name, size_t count, const char* id) {
    return "qwkhandoff: " + std::to_string(count) + (count == 1 ? " message" : " messages") + " from " + at(name) +
           " archived in " + archives.string() + "/" + id + ".ZV\n";
  };
  EXPECT_EQ(outcome.err, summary("VISION3.QWK", 2, "VISION3") + summary("VISION3.REP", 1, "VISION3") + "qwkhandoff: " +
                             at("TRUNCATED.REP") +
                             ": VISION3.MSG is 5 bytes, not a whole number of 128-byte blocks\n" +
                             summary("TESTBBS.QWK", 1, "TESTBBS"));
  std::string vision = ReadFileBytes(archives / "VISION3.ZV");
  // The reply sits with the thread it answers, and says it is one.
  size_t reply = vision.find(CrLf({FilledTo38("From: TestUser") + "To: SysOp",
                                   FilledTo38("Conf & Msg Num:      1/REPLY") + "Refer Num: 0",
                                   FilledTo38("Subject: Re: Welcome") + "Posted: 03-05-26 (12:00)"}));
  EXPECT_NE(reply, std::string::npos) << vision;
  EXPECT_LT(vision.find("Subject: Hello world"), reply);
  EXPECT_NE(vision.find("Thanks for the welcome!\r\nGlad to be here.\r\n"), std::string::npos);
  EXPECT_NE(ReadFileBytes(archives / "TESTBBS.ZV").find("Subject: This is a very long subje "), std::string::npos);
  Outcome alone = Run({"--stow", archives.string(), at("VISION3.REP"), "general"});
  EXPECT_EQ(alone.exitCode, 67);
  EXPECT_EQ(alone.err, "qwkhandoff: " + at("VISION3.REP") + ": there is no conference named \"general\"; it names no conferences\n");

  // Again: nothing twice; the selection holds for every packet, a name
  // too: the reply packet has those of its BBS's packet before it.
  Outcome again = Run({"--stow", archives.string(), at("VISION3.QWK"), at("VISION3.REP"), "general"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err, "qwkhandoff: none of the 2 messages from " + at("VISION3.QWK") + " was archived in " +
                           archives.string() + "/VISION3.ZV; 2 already archived\n" +
                           "qwkhandoff: the message from " + at("VISION3.REP") + " was not archived in " +
                           archives.string() + "/VISION3.ZV; 1 already archived\n");
}

// A conference by its name; a name there is not ends with 67 and lists
// the names there are.
TEST_F(QwkHandoff, AConferenceByItsName) {
  std::string control = "Cobweb BBS\r\nTallinn\r\n+372 555 0100\r\nKati Sysop\r\n0,COBWEB\r\n12-23-2026,18:37:20\r\n"
                        "BOB JONES\r\n\r\n0\r\n0\r\n1\r\n12\r\nTech Talk\r\n3\r\nEmail\r\n";
  std::vector<TestMessage> messages(3);
  messages[0].number = "1";
  messages[1].number = "2";
  messages[2].conference = 3;
  WritePacket(messages, control);
  Outcome named = Stow({"tech talk/2"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(Archive(), cobwebHeader + ArchiveBlock(messages[1], "Public/Unread"));
  Outcome unknown = Stow({"Tech"});
  EXPECT_EQ(unknown.exitCode, 67);
  EXPECT_EQ(unknown.err, "qwkhandoff: " + packet + ": there is no conference named \"Tech\"; its conferences are "
                         "12 \"Tech Talk\", 3 \"Email\"\n");
  Outcome handoff = Run({packet, "EMAIL/1"});
  EXPECT_EQ(handoff.exitCode, 0) << handoff.err;
  EXPECT_NE(handoff.out.find("\r\n3\r\n1\r\n"), std::string::npos);
}

// The list goes out as the packet is read: the first 1,000 messages set
// the widths, a longer field further on is cut to them (and shown whole
// with --wide); a damaged message on the way is said and passed over. A
// ZIP file that declares no sizes gives the same list.
TEST_F(QwkHandoff, AListOfManyMessagesAsTheyAreRead) {
  std::vector<TestMessage> messages(1002);
  for (size_t i = 0; i < messages.size(); ++i) {
    messages[i].number = std::to_string(i + 1);
    messages[i].fromName = "ed";
    messages[i].toName = "ALL";
    messages[i].subject = "Hi";
  }
  messages[1001].fromName = "Annabel Smithson-Jones";
  messages[500].blockCount = "0";
  std::string control = QwkControlDat();
  std::string messagesDat = QwkMessagesDat(messages);
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "sizes declared" : "no sizes declared");
    WriteFileBytes(packet, ZipOf({{"CONTROL.DAT", control}, {"MESSAGES.DAT", messagesDat}}, {}, declared));
    Outcome list = Run({packet}, {"LC_ALL=C"});
    EXPECT_EQ(list.exitCode, 65);
    EXPECT_EQ(list.err, "qwkhandoff: " + packet + ": message 12/501 (block " + std::to_string(2 + 2 * 500) +
                            "): block count is 0; skipped\n");
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1002);  // the head and 1,001 messages
    EXPECT_NE(list.out.find("\n   12  Turtles  1002          03-14-95  21:07  Ann~  ALL   Hi\n"), std::string::npos)
        << list.out.substr(list.out.size() - 200);
    Outcome wide = Run({"--wide", packet}, {"LC_ALL=C"});
    EXPECT_NE(wide.out.find("  Annabel Smithson-Jones     ALL"), std::string::npos);
  }
}

// The first STOWMAIL run that fails ends the whole run, the packets after
// it untouched.
TEST_F(QwkHandoff, AFailedRunEndsEveryPacketAfterIt) {
  std::string copy = BesideStowmail("#!/bin/sh\ncat > /dev/null\nexit 101\n");
  WriteThreeMessages();
  fs::copy_file(packet, dir.path / "SECOND.QWK");
  Outcome outcome = Run({"--stow", archives.string(), packet, (dir.path / "SECOND.QWK").string()}, {}, copy);
  EXPECT_EQ(outcome.exitCode, 101);
  EXPECT_EQ(outcome.err, "qwkhandoff: " + packet + ": message 12/1: stowmail ended with code 101 (disk full)\n" +
                             "qwkhandoff: none of the 3 messages from " + packet + " was archived in " +
                             archives.string() + "/COBWEB.ZV\n");
}
