// STOWMAIL in-process: the hand-off reading rules, the archive bytes, and the
// runs that must leave the archive as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "conkit/console.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/console/screen_model.h"
#include "tests/support/dos_text.h"
#include "tests/support/test_console.h"
#include "stowmail/archive_writer.h"
#include "stowmail/handoff_file.h"
#include "stowmail/reader_interface.h"
#include "stowmail/stowmail.h"
#include "stowmail/stowmail_failures.h"

#include "tests/support/ends_by_throwing.h"
#include "tests/support/screen_rows.h"
#include "tests/support/test_files.h"
#include "doshost/process/ending_signals.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Lines 1 to 17 of a hand-off file, index 0 being line 1.
std::vector<std::string> StandardHead() {
  return {"DeLuxe2 message hand-off", "Cobweb BBS", "-", "Tallinn, +372 555 0100", "-", "-",
          "COBWEB",  "12",        "4711", "-",    "03-14-95", "21:07", "Bob Jones", "Ann Smith",
          "Turtle pictures", "4700", "2"};
}

std::string StandardHandoff() { return CrLf(StandardHead()) + CrLf({"Hello Bob,", "here they are."}); }

// The standard message's block, as the archive must hold it.
const std::string standardBlock =
    "From: Ann Smith                       To: Bob Jones\r\n"
    "Conf & Msg Num:     12/4711           Refer Num: 4700\r\n"
    "Subject: Turtle pictures              Posted: 03-14-95 (21:07)\r\n"
    "Save type: DeLuxe\xFD Public/Read\r\n" +
    hyphens + "\r\nHello Bob,\r\nhere they are.\r\n" + equals + "\r\n";

const std::string standardHeader = "Zelvane 2.00 message archive\r\n" + hyphens +
                                   "\r\nSource: Cobweb BBS (Tallinn, +372 555 0100).\r\n" + equals + "\r\n";


// ---------------------------------------------------------------- reading

class HandoffReading : public testing::Test {
 protected:
  // With this handler a runtime error unwinds to the test as ProgramEnded instead of ending the
  // test process.
  void SetUp() override { SetExitHandler(ThrowProgramEnded); }
  void TearDown() override {
    // Only a descriptor that the TextFile owns is closed here; a borrowed one is left to its
    // owner.
    if (file.fd >= 0 && file.ownsFd) close(file.fd);
    SetExitHandler(nullptr);
  }

  // The head of a hand-off file holding bytes; the file stays open so the
  // test can read on.
  HandoffMessage ReadHead(const std::string& bytes) {
    fs::path path = dir.path / "HANDOFF.TXT";
    WriteFileBytes(path, bytes);
    AssignTextFile(file, path.string(), buffer);
    ResetTextFile(file);
    HandoffMessage message;
    std::memset(&message, 'Q', sizeof message);  // a field the reader forgets shows
    ReadHandoffHead(file, message);
    return message;
  }

  std::string NextLine() {
    String255 line{};
    ReadHandoffText(file, line);
    return std::string(Text(line));
  }

  TempDir dir;
  // Kept in the fixture and not in ReadHead, because the open file still reads through it when
  // NextLine is called later.
  uint8_t buffer[fileBufferSize];
  TextFile file;
};

TEST_F(HandoffReading, StandardFileFillsEveryField) {
  HandoffMessage m = ReadHead(StandardHandoff());
  EXPECT_EQ(Text(m.sourceName), "Cobweb BBS");
  EXPECT_EQ(Text(m.sourceDetail), "Tallinn, +372 555 0100");
  EXPECT_EQ(Text(m.packetId), "COBWEB");
  EXPECT_EQ(Text(m.conferenceNumber), "12");
  EXPECT_EQ(Text(m.messageNumber), "4711");
  EXPECT_EQ(m.status, '-');
  EXPECT_EQ(Text(m.postedDate), "03-14-95");
  EXPECT_EQ(Text(m.postedTime), "21:07");
  EXPECT_EQ(Text(m.toUser), "Bob Jones");
  EXPECT_EQ(Text(m.fromUser), "Ann Smith");
  EXPECT_EQ(Text(m.subjectLine), "Turtle pictures");
  EXPECT_EQ(Text(m.referNumber), "4700");
  EXPECT_EQ(m.lineCount, 2);
  EXPECT_EQ(NextLine(), "Hello Bob,");
}

// The line is counted from 1, as in the hand-off file, and must be 1 to 17. No message text
// follows the head, so callers add their own.
std::string HeadWith(int line, const std::string& content) {
  std::vector<std::string> head = StandardHead();
  head[line - 1] = content;
  return CrLf(head);
}

struct HeadCase {
  const char* name;
  std::string bytes;
  std::string packetId;
  uint8_t status;
  std::string postedDate;
  std::string toUser;
  std::string fromUser;
  int16_t lineCount;
};

TEST_F(HandoffReading, TableOfHeads) {
  std::string all = StandardHandoff();
  std::string crOnly;
  for (char c : all)
    if (c != '\n') crOnly += c;
  std::string noFinalLineEnd = CrLf(StandardHead());
  noFinalLineEnd.resize(noFinalLineEnd.size() - 2);
  std::string shortOf10 = CrLf({"1", "2", "3", "4", "5", "6", "PKT", "1", "2"});

  const HeadCase cases[] = {
      {"line 7 of twelve is cut to eight, line 8 still read", HeadWith(7, "COBWEB123456"), "COBWEB12", '-',
       "03-14-95", "Bob Jones", "Ann Smith", 2},
      {"line 13 of forty is cut to 25", HeadWith(13, std::string(25, 'T') + std::string(15, 'x')), "COBWEB", '-',
       "03-14-95", std::string(25, 'T'), "Ann Smith", 2},
      {"five lines: empty texts, status 0x1A, count 0", CrLf({"1", "2", "3", "4", "5"}), "", 0x1A, "", "", "", 0},
      {"ends after line 9: status 0x1A", shortOf10, "PKT", 0x1A, "", "", "", 0},
      {"empty line 10: a blank, later lines on their own lines", HeadWith(10, ""), "COBWEB", ' ', "03-14-95",
       "Bob Jones", "Ann Smith", 2},
      {"line 10 longer than one: its first character", HeadWith(10, "*PRIVATE"), "COBWEB", '*', "03-14-95",
       "Bob Jones", "Ann Smith", 2},
      {"line 10 a blank", HeadWith(10, " "), "COBWEB", ' ', "03-14-95", "Bob Jones", "Ann Smith", 2},
      {"Ctrl-Z in line 8 ends the text", HeadWith(8, "1\x1A" "2"), "COBWEB", 0x1A, "", "", "", 0},
      {"lines ended by CR alone", crOnly, "COBWEB", '-', "03-14-95", "Bob Jones", "Ann Smith", 2},
      {"a lone LF is a character", HeadWith(13, "Bob\nJones"), "COBWEB", '-', "03-14-95", "Bob\nJones",
       "Ann Smith", 2},
      {"NUL is a character", HeadWith(14, "Ann\0Smith"s), "COBWEB", '-', "03-14-95", "Bob Jones",
       "Ann\0Smith"s, 2},
      {"no line end after line 17", noFinalLineEnd, "COBWEB", '-', "03-14-95", "Bob Jones", "Ann Smith", 2},
      {"CR CR LF: an empty line", HeadWith(12, "21:07\r"), "COBWEB", '-', "03-14-95", "", "Bob Jones", 4700},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One TextFile serves all the cases, so the descriptor of the case before is closed here;
    // TearDown closes no more than the last one.
    if (file.fd >= 0) close(file.fd);
    HandoffMessage m = ReadHead(c.bytes);
    EXPECT_EQ(Text(m.packetId), c.packetId);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(Text(m.postedDate), c.postedDate);
    EXPECT_EQ(Text(m.toUser), c.toUser);
    EXPECT_EQ(Text(m.fromUser), c.fromUser);
    EXPECT_EQ(m.lineCount, c.lineCount);
  }
}

struct LineCountCase {
  std::string fromLine17;
  int16_t lineCount;
  std::string nextLine;
};

TEST_F(HandoffReading, TableOfLineCounts) {
  std::vector<std::string> head = StandardHead();
  head.pop_back();
  const std::string firstSixteen = CrLf(head);
  // The count is kept in 16 signed bits and wraps without an error: 40000 - 65536 is -25536, and
  // 123456789012 leaves 6676 after whole multiples of 65536. A $ starts a hexadecimal number, with
  // any sign before it, so -$10 is -16. What follows the number after a blank is dropped with the
  // rest of its line.
  const LineCountCase cases[] = {
      {"2\r\nNEXT\r\n", 2, "NEXT"},
      {"  12\r\nNEXT\r\n", 12, "NEXT"},
      {"12 word\r\nNEXT\r\n", 12, "NEXT"},
      {"-3\r\nNEXT\r\n", -3, "NEXT"},
      {"+7\r\nNEXT\r\n", 7, "NEXT"},
      {"0012\r\nNEXT\r\n", 12, "NEXT"},
      {"$1F\r\nNEXT\r\n", 31, "NEXT"},
      {"$ff\r\nNEXT\r\n", 255, "NEXT"},
      {"-$10\r\nNEXT\r\n", -16, "NEXT"},
      {"32767\r\nNEXT\r\n", 32767, "NEXT"},
      {"40000\r\nNEXT\r\n", -25536, "NEXT"},
      {"65537\r\nNEXT\r\n", 1, "NEXT"},
      {"$FFFF\r\nNEXT\r\n", -1, "NEXT"},
      {"-32768\r\nNEXT\r\n", -32768, "NEXT"},
      {"123456789012\r\nNEXT\r\n", 6676, "NEXT"},
      {"\r\n7\r\nNEXT\r\n", 7, "NEXT"},            // the number may stand on a later line
      {"\r\n\r\n  \t\r\n 9 x\r\nNEXT\r\n", 9, "NEXT"},
      {"\t\x01\x1f\0 5\r\nNEXT\r\n"s, 5, "NEXT"},  // codes 0 to 32 are all skipped
      {"9\rNEXT\r", 9, "NEXT"},
      {"12\x1A\r\nNEXT\r\n", 12, ""},              // Ctrl-Z ends the run and the text
      {"", 0, ""},                                 // the text ends before a run
      {"   \r\n\r\n", 0, ""},
      {"\x1A" "5\r\n", 0, ""},
  };
  for (const LineCountCase& c : cases) {
    SCOPED_TRACE(c.fromLine17);
    if (file.fd >= 0) close(file.fd);
    HandoffMessage m = ReadHead(firstSixteen + c.fromLine17);
    EXPECT_EQ(m.lineCount, c.lineCount);
    EXPECT_EQ(NextLine(), c.nextLine);
  }
}

TEST_F(HandoffReading, LineCountThatIsNoNumberEndsWith106) {
  std::vector<std::string> head = StandardHead();
  head.pop_back();
  // The whole run up to the next blank or line end must be a number. That is why "12x" fails here
  // while "12 word" reads as 12 in the table above.
  for (const char* run : {"word", "12x", "+", "-", "$", "1$2", "$G", "--1", "+-1", "0x10", "1.5", "1,000", "$-1"}) {
    SCOPED_TRACE(run);
    if (file.fd >= 0) close(file.fd);
    testing::internal::CaptureStdout();
    // Stays 0 if the head is read without an error, so a run that is wrongly accepted fails the
    // check for 106.
    int code = 0;
    try {
      ReadHead(CrLf(head) + run + "\r\n");
    } catch (const ProgramEnded& ended) {
      code = ended.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 106);
    EXPECT_EQ(out.rfind("Runtime error 106 at ", 0), 0u) << out;
  }
}

// ---------------------------------------------------------------- texts of a block

TEST(ArchiveTexts, PlainPacketNames) {
  // Dots are allowed even alone, because the archive's extension is added to the name. Bytes from
  // 0x80 up and blanks are allowed too.
  for (const char* id : {"COBWEB", "..", ".", "a.b", "\x80\xFD", "A B"}) {
    EXPECT_TRUE(PacketIdIsPlainName(MakeShortString<8>(id))) << id;
  }
  // Refused are the empty name, both slashes, the colon and control codes. "AB\x01" and "C" are
  // separate literals because C is a hexadecimal digit and would otherwise be taken into the
  // escape.
  for (const char* id : {"", "../x", "a/b", "C:X", "a\\b", "AB\x01" "C", "\x1B[2J", "\t"}) {
    EXPECT_FALSE(PacketIdIsPlainName(MakeShortString<8>(id))) << id;
  }
}

TEST(ReaderInterface, PeekWordReadsTheCommunicationArea) {
  setenv("BIOS_ICA", "D2x", 1);
  // 0000:04F0 and 0040:00F0 are the same address, since a segment counts for 16 bytes: 0x40 * 16 +
  // 0xF0 is 0x4F0. The variable's bytes start there.
  EXPECT_EQ(PeekWord(0x0000, 0x04F0), readerSignature);
  // Words are read low byte first: 'D' is 0x44 and '2' is 0x32, which gives 0x3244. One byte
  // further on, '2' and 'x' give 0x7832.
  EXPECT_EQ(PeekWord(0x0040, 0x00F0), 0x3244);
  EXPECT_EQ(PeekWord(0x0040, 0x00F1), 0x7832);
  EXPECT_EQ(PeekWord(0x0040, 0x00F2), 0x0078);  // missing bytes are 0
  EXPECT_EQ(PeekWord(0x0040, 0x00EF), 0x4400);  // outside the area reads 0
  unsetenv("BIOS_ICA");
  EXPECT_FALSE(ReaderActive());
  EXPECT_EQ(LastChar("dir\\"), '\\');
  // An empty text has no last character, so the result is 0, which matches no separator.
  EXPECT_EQ(LastChar(""), 0);
}

// ---------------------------------------------------------------- whole runs

struct RunResult {
  // Either what ArchiveHandedOffMessage returned or the code that a ProgramEnded carried; the
  // tests don't tell the two apart.
  int code;
  std::string out;  // standard output: the failure report
};

class StowmailRun : public testing::Test {
 protected:
  ::StowmailRun stowmailRun;  // the run's state, as main owns it
  void SetUp() override {
    UseTestConsole();
    setenv("BIOS_ICA", "D2", 1);
    SetExitHandler(ThrowProgramEnded);
    ResetHostFaults();
  }
  void TearDown() override {
    CleanUpEndedRun();
    RemoveExitHook(RestoreArchiveOnExit, &stowmailRun.archiveFile);
    SetFailureWords(nullptr, nullptr);  // they read this test's run
    ResetHostFaults();
    SetExitHandler(nullptr);
    breakRequested = 0;
    unsetenv("BIOS_ICA");
  }

  // A run that ended early leaves its files open and its buffers taken, as
  // a program that exits would.
  void CleanUpEndedRun() {
    for (TextFile* file : {&stowmailRun.handoffFile, &stowmailRun.archiveFile.file}) {
      if (file->fd >= 0 && file->ownsFd) close(file->fd);
      file->fd = -1;
    }
    ReleaseFileBuffers(stowmailRun);
  }

  RunResult Run(const std::string& arg1, const std::string& arg2) {
    CleanUpEndedRun();
    std::vector<std::string> words = {"stowmail", arg1, arg2};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    SetProgramArgs(static_cast<int>(argv.size()), argv.data());
    SetFailureWords("stowmail", StowmailFailureWords, &stowmailRun);  // as its main starts
    testing::internal::CaptureStdout();
    int code;
    try {
      code = ArchiveHandedOffMessage(stowmailRun);
    } catch (const ProgramEnded& ended) {
      code = ended.code;
    }
    return RunResult{code, testing::internal::GetCapturedStdout()};
  }

  // The hand-off file is written anew for each call, but the archive directory is left alone. A
  // second call therefore appends to the archive of the first.
  RunResult Archive(const std::string& handoffBytes) {
    WriteFileBytes(handoff, handoffBytes);
    return Run(handoff.string(), archives.string());
  }

  fs::path Cobweb() const { return archives / "COBWEB.ZV"; }

  // Members are initialised in the order they are declared, so the sandbox must stand before the
  // two references into it.
  Sandbox box{"ARCH"};
  const fs::path& archives = box.work;
  const fs::path& handoff = box.handoff;
};

TEST_F(StowmailRun, NewArchiveGetsHeaderThenBlock) {
  RunResult result = Archive(StandardHandoff());
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFileBytes(Cobweb()), standardHeader + standardBlock);
  // Three rows are read as one text, since the full path of the sandbox may run past the end of
  // row 6.
  EXPECT_EQ(RowsTrimmed(6, 8), archives.string() + "\\COBWEB.ZV Saving message... Finished...");
  EXPECT_EQ(stowmailRun.handoffBuffer, nullptr);  // released at the end
}

// Row 6's line with a control byte at the start, in the middle or at the end
// of the directory's name or the packet name: the bytes act as the
// console's do. A packet name with one is refused (error 3) once the path is
// shown. The directory is given relative, so that it begins the line.
struct LineCase {
  const char* name;
  std::string directory;
  std::string packetId;
  int code;
  const char* row6;
  const char* row7;
  int bells;
};

// Three cases traced. "AR", backspace, "CH": the cursor goes back onto the R, and C replaces it,
// giving "ACH". "AR", return, "CH": the line starts again at column 1 and the AR is overwritten.
// "AR", line feed, "CH": the cursor goes down but keeps its column, so CH stands on row 7 after
// two blanks.
const LineCase lineCases[] = {
    {"BellStartsDirectory", "\x07" "ARCH", "COBWEB", 0, "ARCH\\COBWEB.ZV Saving message... Finished...", "", 1},
    {"BellInDirectory", "AR\x07" "CH", "COBWEB", 0, "ARCH\\COBWEB.ZV Saving message... Finished...", "", 1},
    {"BellEndsDirectory", "ARCH\x07", "COBWEB", 0, "ARCH\\COBWEB.ZV Saving message... Finished...", "", 1},
    {"BackspaceStartsDirectory", "\x08" "ARCH", "COBWEB", 0, "ARCH\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"BackspaceInDirectory", "AR\x08" "CH", "COBWEB", 0, "ACH\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"BackspaceEndsDirectory", "ARCH\x08", "COBWEB", 0, "ARC\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"ReturnStartsDirectory", "\x0d" "ARCH", "COBWEB", 0, "ARCH\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"ReturnInDirectory", "AR\x0d" "CH", "COBWEB", 0, "CH\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"ReturnEndsDirectory", "ARCH\x0d", "COBWEB", 0, "\\COBWEB.ZV Saving message... Finished...", "", 0},
    {"LineFeedStartsDirectory", "\x0a" "ARCH", "COBWEB", 0, "", "ARCH\\COBWEB.ZV Saving message... Finished...", 0},
    {"LineFeedInDirectory", "AR\x0a" "CH", "COBWEB", 0, "AR", "  CH\\COBWEB.ZV Saving message... Finished...", 0},
    {"LineFeedEndsDirectory", "ARCH\x0a", "COBWEB", 0, "ARCH", "    \\COBWEB.ZV Saving message... Finished...", 0},
    {"BellStartsPacket", "ARCH", "\x07" "COB", 3, "ARCH\\COB.ZV", "", 1},
    {"BellInPacket", "ARCH", "CO\x07" "B", 3, "ARCH\\COB.ZV", "", 1},
    {"BellEndsPacket", "ARCH", "COB\x07", 3, "ARCH\\COB.ZV", "", 1},
    {"BackspaceStartsPacket", "ARCH", "\x08" "COB", 3, "ARCHCOB.ZV", "", 0},
    {"BackspaceInPacket", "ARCH", "CO\x08" "B", 3, "ARCH\\CB.ZV", "", 0},
    {"BackspaceEndsPacket", "ARCH", "COB\x08", 3, "ARCH\\CO.ZV", "", 0},
    // A carriage return ends the hand-off line: no packet name holds one.
    {"LineFeedStartsPacket", "ARCH", "\x0a" "COB", 3, "ARCH\\", "     COB.ZV", 0},
    {"LineFeedInPacket", "ARCH", "CO\x0a" "B", 3, "ARCH\\CO", "       B.ZV", 0},
    {"LineFeedEndsPacket", "ARCH", "COB\x0a", 3, "ARCH\\COB", "        .ZV", 0},
};

TEST_F(StowmailRun, ControlBytesInTheShownPathActCellForCell) {
  const fs::path previous = fs::current_path();
  // The directories in the table are relative, so the run has to work from the sandbox's root.
  fs::current_path(box.root.path);
  for (const LineCase& c : lineCases) {
    SCOPED_TRACE(c.name);
    // A console of its own for each case, so that neither the cells nor the tones of the case
    // before are counted.
    TestConsole& console = UseTestConsole();
    // The directory really has the control byte in its name. The byte changes what is shown and
    // not where the archive goes, as the check of the file at the end of the loop proves.
    fs::create_directory(box.root.path / c.directory);
    std::vector<std::string> head = StandardHead();
    head[6] = c.packetId;
    WriteFileBytes(handoff, CrLf(head) + CrLf({"Hello Bob,", "here they are."}));
    RunResult result = Run(handoff.string(), c.directory);
    EXPECT_EQ(result.code, c.code) << result.out;
    for (int row = 1; row <= screenRows; ++row) {
      std::string want = row == 6 ? c.row6 : row == 7 ? c.row7 : "";
      // Padded to the full width, so leftovers to the right of the text or on the rows meant to be
      // empty fail too.
      want.resize(screenColumns, ' ');
      EXPECT_EQ(RowText(row), want) << "row " << row;
      for (int column = 1; column <= screenColumns; ++column)
        ASSERT_EQ(CellAttr(screen, column, row), 0x07) << column << "," << row;
    }
    // Compares the whole list, so a case with no bell must have sounded nothing.
    EXPECT_EQ(console.tones, std::vector<ToneRecord>(static_cast<size_t>(c.bells), ToneRecord{896, 484}));
    if (c.code == 0) {
      EXPECT_EQ(ReadFileBytes(box.root.path / c.directory / "COBWEB.ZV"), standardHeader + standardBlock);
    }
  }
  fs::current_path(previous);
}

TEST_F(StowmailRun, SecondRunAddsBlockWithoutHeader) {
  ASSERT_EQ(Archive(StandardHandoff()).code, 0);
  std::vector<std::string> head = StandardHead();
  // Cleaned to "   123" in the block: the letters after the last digit are cut and the number is
  // set right in six columns.
  head[7] = "123AB";
  head[8] = "7";
  head[9] = " ";
  head[12] = "Ann Smith";
  head[13] = "Carl";
  head[14] = "Re: Turtle pictures";
  head[15] = "";
  head[16] = "0";
  ASSERT_EQ(Archive(CrLf(head) + "not copied\r\n").code, 0);
  EXPECT_EQ(ReadFileBytes(Cobweb()), standardHeader + standardBlock +
                                    "From: Carl                            To: Ann Smith\r\n"
                                    "Conf & Msg Num:    123/7              Refer Num: \r\n"
                                    "Subject: Re: Turtle pictures          Posted: 03-14-95 (21:07)\r\n"
                                    "Save type: DeLuxe\xFD Public/Unread\r\n" +
                                    hyphens + "\r\n" + equals + "\r\n");
}

TEST_F(StowmailRun, AppendingCutsAtFirstCtrlZInLast128Bytes) {
  // The edge of the 128 bytes, traced: 10 x, a Ctrl-Z and 127 y are 138 bytes, so the last 128
  // start at offset 10, right on the Ctrl-Z, and the cut is made. With one y more they start at
  // offset 11, the Ctrl-Z is missed, and the whole file is kept. In the second case the cut is at
  // the first Ctrl-Z, not at the last.
  const std::pair<std::string, std::string> cases[] = {
      {"OLD\r\n\x1A", "OLD\r\n"},
      {"OLD\r\n\x1A\x1A junk\x1A", "OLD\r\n"},
      {"OLD\r\n", "OLD\r\n"},
      {"", standardHeader},  // an empty archive gets its header first
      {std::string(10, 'x') + "\x1A" + std::string(127, 'y'), std::string(10, 'x')},  // Ctrl-Z 128th from the end
      {std::string(10, 'x') + "\x1A" + std::string(128, 'y'), std::string(10, 'x') + "\x1A" + std::string(128, 'y')},
  };
  for (const auto& [before, kept] : cases) {
    SCOPED_TRACE(before.size());
    WriteFileBytes(Cobweb(), before);
    ASSERT_EQ(Archive(StandardHandoff()).code, 0);
    EXPECT_EQ(ReadFileBytes(Cobweb()), kept + standardBlock);
  }
}

TEST_F(StowmailRun, AppendingReadsOnlyTheEndOfALargeArchive) {
  const std::string tail = "OLD\r\n\x1A";
  WriteFileBytes(Cobweb(), tail);
  ASSERT_EQ(Archive(StandardHandoff()).code, 0);
  int readsOfSmallRun = HostCallCount(HostOp::Read);

  // A gibibyte (sparse, so it costs no disk) before the same tail.
  constexpr off_t gibibyte = off_t{1} << 30;
  fs::remove(Cobweb());
  {
    std::ofstream out(Cobweb(), std::ios::binary);
    // Seeking past the end before writing leaves a hole that reads as zeros, which makes the file
    // large without writing its bytes.
    out.seekp(gibibyte);
    out << tail;
  }
  // Sets the counts back to zero, so that the next comparison covers the second run alone.
  ResetHostFaults();
  ASSERT_EQ(Archive(StandardHandoff()).code, 0);
  EXPECT_EQ(HostCallCount(HostOp::Read), readsOfSmallRun);
  // The 5 is "OLD" with its CR LF; the Ctrl-Z after it is overwritten by the new block.
  ASSERT_EQ(fs::file_size(Cobweb()), static_cast<uintmax_t>(gibibyte) + 5 + standardBlock.size());
  std::ifstream in(Cobweb(), std::ios::binary);
  in.seekg(gibibyte);
  std::string end(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(end, "OLD\r\n" + standardBlock);
}

TEST_F(StowmailRun, HandoffThatEndsEarly) {
  // Ending after line 7: empty texts, status 0x1A, no text lines.
  ASSERT_EQ(Archive(CrLf({"1", "2", "3", "4", "5", "6", "COBWEB"})).code, 0);
  // The digits show which lines are used: 2 and 4 make the source. The missing conference number
  // still takes its six blanks before the slash, and the missing date and time leave "Posted:"
  // with empty brackets.
  EXPECT_EQ(ReadFileBytes(Cobweb()), "Zelvane 2.00 message archive\r\n" + hyphens + "\r\nSource: 2 (4).\r\n" +
                                         equals + "\r\n"
                                         "From:                                 To: \r\n"
                                         "Conf & Msg Num:       /               Refer Num: \r\n"
                                         "Subject:                              Posted:  ()\r\n"
                                         "Save type: DeLuxe\xFD Unknown [\x1A]\r\n" +
                                         hyphens + "\r\n" + equals + "\r\n");
}

TEST_F(StowmailRun, HandoffThatEndsBeforeThePacketNameMakesNoArchive) {
  EXPECT_EQ(Archive(CrLf({"1", "2", "3", "4", "5"})).code, 3);
  EXPECT_TRUE(fs::is_empty(archives));
}

TEST_F(StowmailRun, EmptyFromUserIsFilledFromColumnSeven) {
  ASSERT_EQ(Archive(HeadWith(14, "") + "x\r\ny\r\n").code, 0);
  std::string archive = ReadFileBytes(Cobweb());
  // "From: " is 6 characters and the blanks fill 32 more, so "To:" starts at column 39, where it
  // also stands in the standard block.
  std::string firstLine = "From: " + std::string(32, ' ') + "To: Bob Jones\r\n";
  EXPECT_EQ(archive.substr(standardHeader.size(), firstLine.size()), firstLine);
}

// The message text as archived: between the block's hyphen line and its end.
std::string ArchivedText(const std::string& archive) {
  // Searches from the end, because the archive's header has a hyphen line too. It finds the last
  // block's text, provided the text itself holds no such line.
  size_t start = archive.rfind(hyphens + "\r\n") + hyphens.size() + 2;
  size_t end = archive.size() - equals.size() - 2;
  EXPECT_EQ(archive.substr(end), equals + "\r\n");
  return archive.substr(start, end - start);
}

TEST_F(StowmailRun, TableOfMessageTexts) {
  const std::string longLine = std::string(200, 'a') + std::string(100, 'b');
  struct TextCase {
    const char* name;
    std::string lineCount;
    std::vector<std::string> text;
    std::string archived;
  };
  const TextCase cases[] = {
      {"count 0", "0", {"never"}, ""},
      {"count negative", "-3", {"never"}, ""},
      {"more lines counted than present", "4", {"one", "two"}, "one\r\ntwo\r\n\r\n\r\n"},
      {"a 300-character line keeps 255", "2", {longLine, "next"}, longLine.substr(0, 255) + "\r\nnext\r\n"},
      {"lines after the count are ignored", "2", {"a", "b", "c"}, "a\r\nb\r\n"},
      {"empty lines are copied", "3", {"", "b", ""}, "\r\nb\r\n\r\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new archive, or its block would be added to the one before.
    fs::remove(Cobweb());
    ASSERT_EQ(Archive(HeadWith(17, c.lineCount) + CrLf(c.text)).code, 0);
    EXPECT_EQ(ArchivedText(ReadFileBytes(Cobweb())), c.archived);
  }
}

TEST_F(StowmailRun, RealDosTextIsCopiedByteForByte) {
  std::string rekpic = ReadFileBytes(fs::path(SHARED_FIXTURE_DIR) / "REKPIC.TXT");
  ASSERT_EQ(rekpic.back(), '\x1A');
  // The Ctrl-Z marks the end of the text and is not part of a line, so it must not be in the
  // archive.
  std::string lines = rekpic.substr(0, rekpic.size() - 1);

  // The 30 must equal the number of lines in the fixture; a changed fixture needs a new number
  // here and in the 32 below.
  ASSERT_EQ(Archive(HeadWith(17, "30") + rekpic).code, 0);
  EXPECT_EQ(ArchivedText(ReadFileBytes(Cobweb())), lines);

  // The Ctrl-Z ends the text: the lines counted beyond it are empty.
  fs::remove(Cobweb());
  ASSERT_EQ(Archive(HeadWith(17, "32") + rekpic + "after the end\r\n").code, 0);
  EXPECT_EQ(ArchivedText(ReadFileBytes(Cobweb())), lines + "\r\n\r\n");
}

TEST_F(StowmailRun, ArchiveDirectoryWithOrWithoutFinalBackslash) {
  WriteFileBytes(handoff, StandardHandoff());
  // The backslash is already there, so none is added; the row checked next would otherwise show
  // two.
  ASSERT_EQ(Run(handoff.string(), archives.string() + "\\").code, 0);
  EXPECT_EQ(RowsTrimmed(6, 8).rfind(archives.string() + "\\COBWEB.ZV Saving", 0), 0u);
  ASSERT_EQ(Run(handoff.string(), archives.string()).code, 0);
  // Both spellings led to the same file: one header and two blocks.
  EXPECT_EQ(ReadFileBytes(Cobweb()), standardHeader + standardBlock + standardBlock);
}

TEST_F(StowmailRun, EmptyArchiveArgumentIsTheRootDirectory) {
  // A packet name that is refused keeps the run away from the real root.
  WriteFileBytes(handoff, HeadWith(7, "a/b"));
  RunResult result = Run(handoff.string(), "");
  EXPECT_EQ(result.code, 3);
  // The path is on the screen although the name is refused, with the root's backslash in front of
  // it.
  EXPECT_EQ(RowsTrimmed(6, 6), "\\a/b.ZV");
}

TEST_F(StowmailRun, RefusedWithoutTheReaderSignature) {
  WriteFileBytes(handoff, StandardHandoff());
  // The null pointer stands for an unset variable; the cast gives the list one element type. "2D"
  // has the right bytes in the wrong order, and "D" has a 0 for its second byte.
  for (const char* ica : {static_cast<const char*>(nullptr), "", "2D", "D", "d2", "D3"}) {
    SCOPED_TRACE(ica == nullptr ? "unset" : ica);
    UseTestConsole();
    if (ica == nullptr) {
      unsetenv("BIOS_ICA");
    } else {
      setenv("BIOS_ICA", ica, 1);
    }
    testing::internal::CaptureStderr();
    RunResult result = Run(handoff.string(), archives.string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    // Said in words beside the banner, for a reader that logs standard error.
    EXPECT_EQ(err.rfind("stowmail: Qmail DeLuxe2 is not active (BIOS_ICA is not D2); nothing was archived", 0), 0u)
        << err;
    EXPECT_EQ(RowsTrimmed(1, 1), "STOWMAIL - Archive messages from DeLuxe\xFD to Zelvane .ZV files");
    EXPECT_NE(RowsTrimmed(2, 2), "");
    EXPECT_NE(RowsTrimmed(3, 3), "");
    EXPECT_EQ(RowsTrimmed(4, 4), std::string(64, '-'));
    EXPECT_EQ(RowsTrimmed(5, 5), "Sorry, STOWMAIL is designed to run ONLY when DeLuxe\xFD is active.");
    EXPECT_EQ(RowsTrimmed(6, 6), "");
    EXPECT_EQ(stowmailRun.handoffBuffer, nullptr);  // nothing taken before the test
    // Neither the hand-off file nor the archive may be touched before the reader's signature is
    // found.
    EXPECT_EQ(HostCallCount(HostOp::Open), 0);
  }
  EXPECT_TRUE(Entries(archives).empty());
}

TEST_F(StowmailRun, MissingHandoffFileIsError2) {
  RunResult result = Run((box.root.path / "NOSUCH.TXT").string(), archives.string());
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.out.rfind("Runtime error 002 at ", 0), 0u) << result.out;
  // The archive's name comes from the hand-off file, so no path can be shown when that file cannot
  // be opened.
  EXPECT_EQ(RowsTrimmed(6, 6), "");
  EXPECT_TRUE(Entries(archives).empty());
}

TEST_F(StowmailRun, MissingArchiveDirectoryIsError3AfterThePathIsShown) {
  WriteFileBytes(handoff, StandardHandoff());
  fs::path missing = box.root.path / "NODIR";
  RunResult result = Run(handoff.string(), missing.string());
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.out.rfind("Runtime error 003 at ", 0), 0u) << result.out;
  EXPECT_EQ(RowsTrimmed(6, 8), missing.string() + "\\COBWEB.ZV");
  // A directory that is not there must not be made on the way.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(StowmailRun, PacketIdThatLeavesTheDirectoryIsError3) {
  // With this directory present, "a/b" and "a\b" could be created if the name were let through.
  // Error 3 therefore comes from the refusal and not from a missing directory.
  fs::create_directory(archives / "a");
  for (const char* id : {"../x", "..\\x", "a/b", "a\\b", "C:X", "/tmp/x", "AB\x01" "C", "\x1B[2J"}) {
    SCOPED_TRACE(id);
    RunResult result = Archive(HeadWith(7, id));
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.out.rfind("Runtime error 003 at ", 0), 0u) << result.out;
    // A name with ".." that got through would leave its file here, beside the archive directory.
    EXPECT_EQ(Entries(box.root.path), (std::vector<std::string>{"ARCH", "HANDOFF.TXT"}));
    EXPECT_EQ(Entries(archives), std::vector<std::string>{"a"});
    EXPECT_TRUE(Entries(archives / "a").empty());
  }
}

TEST_F(StowmailRun, DotDotPacketIdIsAPlainFileName) {
  ASSERT_EQ(Archive(HeadWith(7, "..")).code, 0);
  // The name ".." and the extension ".ZV" join to a file name with three dots, which stays inside
  // the directory.
  EXPECT_EQ(Entries(archives), std::vector<std::string>{"...ZV"});
  EXPECT_EQ(Entries(box.root.path), (std::vector<std::string>{"ARCH", "HANDOFF.TXT"}));
}

// ---------------------------------------------------------------- no partial block

struct FaultCase {
  const char* name;
  HostOp op;
  // A positive number counts from the first call, a negative one back from the last: -1 is the
  // last but one.
  int nth;  // 0: the last call of op in a run that succeeds
  int hostErrno;
  // The runtime error that the host's error turns into: in this table ENOSPC becomes 101 and EIO
  // becomes 162.
  int code;
};

const FaultCase faultCases[] = {
    {"disk full at the first write mid-block", HostOp::Pwrite, 1, ENOSPC, 101},
    {"disk full at the second write", HostOp::Pwrite, 2, ENOSPC, 101},
    {"disk full at the final close", HostOp::Pwrite, 0, ENOSPC, 101},
    {"flush to disk fails at close", HostOp::Fsync, 0, EIO, 162},
    // After it: the archive's directory and the archive.
    {"closing the hand-off file fails", HostOp::Close, -2, EIO, 162},
    {"hand-off read fails mid-text", HostOp::Read, 3, EIO, 162},
};

// A message of 20,000 lines: longer than what is gathered, so the block
// goes out in several writes; many buffers of the hand-off file.
std::string LongHandoff() {
  // The count must match the loop's limit, and it has to stay at or below 32767 to be read as a
  // positive number.
  std::string bytes = HeadWith(17, "20000");
  for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  return bytes;
}

TEST_F(StowmailRun, FailureLeavesTheArchiveAsItWas) {
  const std::string before = "OLD\r\n\x1A";
  // With an archive present its old bytes must come back; without one the new file must be gone.
  for (bool present : {true, false}) {
    // Puts back the starting state before every run and clears the counts, so that the fault's
    // number is counted from the start of the run that follows.
    auto prepare = [&] {
      if (present) {
        WriteFileBytes(Cobweb(), before);
      } else {
        fs::remove(Cobweb());
      }
      ResetHostFaults();
    };
    // How many calls of each kind such a run makes, from one that succeeds.
    prepare();
    ASSERT_EQ(Archive(LongHandoff()).code, 0);
    int calls[static_cast<int>(HostOp::Count)];
    for (int op = 0; op < static_cast<int>(HostOp::Count); ++op) calls[op] = HostCallCount(static_cast<HostOp>(op));
    // With fewer than three writes, the first, the second and the last would not be three
    // different calls.
    ASSERT_GE(calls[static_cast<int>(HostOp::Pwrite)], 3);

    for (const FaultCase& c : faultCases) {
      SCOPED_TRACE(std::string(c.name) + (present ? ", appending" : ", creating"));
      prepare();
      // Turns the table's number into a call of this run. With 5 calls counted, 0 becomes the 5th
      // and -1 the 4th. It relies on the failing run making the same calls as the counted one up
      // to the fault.
      InjectHostFault(c.op, c.nth > 0 ? c.nth : calls[static_cast<int>(c.op)] + c.nth, c.hostErrno);
      RunResult result = Archive(LongHandoff());
      EXPECT_EQ(result.code, c.code);
      EXPECT_EQ(result.out.rfind("Runtime error ", 0), 0u) << result.out;
      if (present) {
        // The old Ctrl-Z must be back as well, although the block is written over it when
        // appending.
        EXPECT_EQ(ReadFileBytes(Cobweb()), before);
      } else {
        EXPECT_FALSE(fs::exists(Cobweb()));
      }
    }
  }
}

// Ctrl-Break as soon as the path is on the screen: the next screen write,
// after the archive was opened, ends the run.
class BreakAfterFirstWrite : public TestConsole {
 public:
  // Sets the flag and nothing more; the run itself has to notice it, at its next write to the
  // screen.
  void Wrote(const uint8_t*, size_t) override { breakRequested = 1; }
};

TEST_F(StowmailRun, CtrlBreakMidRunLeavesTheArchiveAsItWas) {
  BreakAfterFirstWrite console;
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "appending" : "creating");
    if (present) {
      WriteFileBytes(Cobweb(), "OLD\r\n\x1A");
    } else {
      fs::remove(Cobweb());
    }
    consoleBackend = &console;
    // The run before has left the flag set, and it would end the next one before its path was
    // shown.
    breakRequested = 0;
    RunResult result = Archive(StandardHandoff());
    EXPECT_EQ(result.code, 255);
    // A break is not a runtime error, so it ends the run with code 255 and no failure report.
    EXPECT_EQ(result.out, "");
    if (present) {
      EXPECT_EQ(ReadFileBytes(Cobweb()), "OLD\r\n\x1A");
    } else {
      EXPECT_FALSE(fs::exists(Cobweb()));
    }
    // The ^C stands right after the path, so the run stopped before any of "Saving message..." was
    // shown.
    EXPECT_EQ(RowsTrimmed(6, 8), archives.string() + "\\COBWEB.ZV^C");
    // The console is a local of this test, so the global pointer must be turned away from it
    // before the test returns.
    UseTestConsole();
  }
}

}  // namespace
