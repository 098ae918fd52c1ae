// ZVCONFIG in a real terminal: keys through tmux, the screen as tmux shows
// it, ZV2.CFG byte for byte, the exit code and standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "filterstore/filter_record.h"
#include "tmux_harness.h"
#include "tests/support/filter_records.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string zvconfig = std::string(BIN_DIR) + "/zvconfig";
// Each record is 110 bytes, so in the file they begin at 0, 110 and 220, the offsets the tests cut
// at. The three differ in action and names, so a screen or a byte shows which one it came from.
const std::string threeRecords =
    RecordBytes(MakeRecord(Archive, "SYSOP", "*", "*", 0, "*", {5, 7})) +
    RecordBytes(MakeRecord(Divert, "ALL", "JOHN DOE", "Meeting", FromStart, "MYBBS")) +
    RecordBytes(MakeRecord(Delete, "*", "SPAMMER", "*", 0, "*"));

// Gives each test a terminal whose directory also holds ZV2.CFG. A test writes the list first if
// it wants one, starts the editor, sends keys, waits for the text they bring up and compares the
// file only after Exit.
class Zvconfig : public ::testing::Test {
 protected:
  TmuxTerminal terminal;
  // A skip in SetUp keeps the test body from running; the terminal built before it has started no
  // server yet.
  void SetUp() override { SKIP_WITHOUT_TMUX(); }
  std::string Config() const { return terminal.Dir() + "/ZV2.CFG"; }
  void StartIn(const std::string& dir, TmuxTerminal::Options options = {}) {
    ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(dir), options));
    // Keys are sent only once the key help is on the screen. Runs that end before the editor opens
    // call terminal.Start themselves.
    ASSERT_TRUE(terminal.WaitForText("[Alt-F10] Quit/no save.")) << terminal.Screen();
  }
  void Start() { StartIn(terminal.Dir()); }
  void Keys(const std::vector<std::string>& keys) { terminal.SendKeys(keys); }
  // Polls, since a key's effect reaches the screen some time after SendKeys returns. The wait also
  // keeps the next keys from being sent too early.
  void Expect(const std::string& text) { EXPECT_TRUE(terminal.WaitForText(text)) << text << "\n" << terminal.Screen(); }
  int Exit() {
    int code = terminal.WaitForExit();
    if (code == -1) ADD_FAILURE() << "still running:\n" << terminal.Screen();
    return code;
  }
};

TEST_F(Zvconfig, NewListQuitQuestionAbortCreatesNothing) {
  Start();
  Expect("Creating new Zelvane config file: ");
  Keys({"M-F10"});
  // A new list counts as changed though nothing was edited, so the question comes.
  Expect("Changes have been made. Save changes or Abort?");
  Keys({"a"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_FALSE(fs::exists(Config()));
  EXPECT_EQ(terminal.Stdout(), "");
}

TEST_F(Zvconfig, NewListQuitQuestionSaveWritesTheDefaultRecord) {
  Start();
  Keys({"M-F10"});
  Expect("Save changes or Abort?");
  Keys({"S"});
  EXPECT_EQ(Exit(), 0);
  // A new list starts with one record, so saving it untouched writes 110 bytes.
  EXPECT_EQ(ReadFileBytes(Config()), RecordBytes(defaultFilterRecord));
}

TEST_F(Zvconfig, F10RightAfterLoadingRewritesTheFileByteForByte) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  Expect("Record   1 of   3");
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(ReadFileBytes(Config()), threeRecords);
}

TEST_F(Zvconfig, RightAndLeftWrapOverThreeRecords) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  // Left from the first record goes to the last. M-F10 at the end then quits with no question, as
  // moving about changes nothing.
  Keys({"Left"});
  Expect("Record   3 of   3");
  Expect("SPAMMER");
  Keys({"Right"});
  Expect("Record   1 of   3");
  Expect("SYSOP");
  Keys({"Right"});
  Expect("Record   2 of   3");
  Expect("Match from start");
  Keys({"M-F10"});
  EXPECT_EQ(Exit(), 0);
}

TEST_F(Zvconfig, F9MarksInHighlightAndSavingLeavesMarkedRecordsOut) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  Keys({"Right", "F9"});
  Expect("DELETED");
  // Bright white on black: the highlight pair.
  std::string coloured = terminal.Screen(true);
  // The 97 may stand among other parameters, and more colour sequences may follow before the text,
  // since tmux decides how it splits them.
  EXPECT_TRUE(std::regex_search(coloured, std::regex("\x1b\\[[0-9;]*97[0-9;]*m(\x1b\\[[0-9;]*m)*DELETED")))
      << coloured;
  Keys({"F9"});
  EXPECT_TRUE(terminal.WaitForTextGone("DELETED"));
  Keys({"F9", "F10"});
  EXPECT_EQ(Exit(), 0);
  // Three presses of F9 leave the second record marked, so its bytes 110 to 219 are missing from
  // the saved file.
  EXPECT_EQ(ReadFileBytes(Config()), threeRecords.substr(0, 110) + threeRecords.substr(220));
}

TEST_F(Zvconfig, EveryRecordMarkedGivesAnEmptyFile) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  // F9 leaves the view where it is, so each Right moves on by one and the third F9 marks record 3.
  Keys({"F9", "Right", "F9", "Right", "F9"});
  Expect("Record   3 of   3   DELETED");
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(ReadFileBytes(Config()), "");
}

// Edits made for a directory that is not there could never be saved: the
// run ends before the editor opens, and says so.
TEST_F(Zvconfig, MissingDirectoryEndsWithCode3BeforeTheEditorOpens) {
  std::string missing = terminal.Dir() + "/nothere";
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(missing)));
  EXPECT_EQ(Exit(), 3);
  // Standard output goes to a file, so the carriage return is the program's own and no work of the
  // terminal.
  EXPECT_TRUE(std::regex_match(terminal.Stdout(), std::regex("Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << terminal.Stdout();
  EXPECT_EQ(terminal.Stderr(), "zvconfig: " + missing +
                                   ": no such directory; nothing was changed; give the directory that holds "
                                   "ZV2.CFG, or none for the current one\n");
  EXPECT_EQ(terminal.Screen().find("Zelvane config file"), std::string::npos) << terminal.Screen();
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Zvconfig, TruncatedFileEndsWithCode100WhileLoading) {
  WriteFileBytes(Config(), threeRecords.substr(0, 111));
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(terminal.Dir())));
  EXPECT_EQ(Exit(), 100);
  EXPECT_TRUE(terminal.Stdout().starts_with("Runtime error 100 at ")) << terminal.Stdout();
  EXPECT_EQ(ReadFileBytes(Config()), threeRecords.substr(0, 111));
}

TEST_F(Zvconfig, DiskFullWhileSavingLeavesTheOldFile) {
  WriteFileBytes(Config(), threeRecords);
  TmuxTerminal::Options options;
  options.environment.push_back("DOSHOST_FAULT=write:1:28");  // ENOSPC at the write of the records
  StartIn(terminal.Dir(), options);
  Keys({"F9", "F10"});
  // The edits are not lost unasked: A gives them up, with the failure.
  Expect("ZV2.CFG can't be written. Write ZV2.NEW or Abandon?");
  Keys({"a"});
  EXPECT_EQ(Exit(), 101);
  EXPECT_TRUE(terminal.Stdout().starts_with("Runtime error 101 at ")) << terminal.Stdout();
  EXPECT_EQ(ReadFileBytes(Config()), threeRecords);
  for (const auto& entry : fs::directory_iterator(terminal.Dir())) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("ZV2.CFG.")) << "temporary file left behind: " << name;
  }
}

TEST_F(Zvconfig, AddAFilterThroughEveryPromptAndSave) {
  Start();
  Keys({"F8"});
  Expect("Enter the \"To\" username");
  Keys({"Tab"});
  terminal.SendText("ann smith");
  Keys({"Enter"});
  Expect("Enter the \"From\" username");
  // Enter alone keeps the * that is already in the From field.
  Keys({"Enter"});
  Expect("Enter the subject line");
  Keys({"Tab"});
  terminal.SendText("Turtle pictures");
  Keys({"Enter"});
  Expect("[ENTER] No change, [F1] Exact, [F2] From start, [F3] Partial.");
  Keys({"F3"});
  Expect("Enter the QWK packet name");
  Keys({"Tab"});
  terminal.SendText("cobweb");
  Keys({"Enter"});
  Expect("[F5] A/P.");
  Keys({"F1"});
  Expect("Enter the conference NUMBERS");
  Keys({"Tab"});
  terminal.SendText("12");
  Keys({"Enter", "Tab"});
  terminal.SendText("7");
  Keys({"Enter", "Tab"});
  terminal.SendText("300");
  Keys({"Enter", "Tab"});
  // -1 ends the entry of conferences, which is why the record view comes next.
  terminal.SendText("-1");
  Keys({"Enter"});
  Expect("Record   2 of   2");
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  // The names typed in lower case are stored in capitals, the subject as typed; conferences keep
  // the order they were entered in.
  FilterRecord added = MakeRecord(Archive, "ANN SMITH", "*", "Turtle pictures", Partial, "COBWEB", {12, 7, 300});
  EXPECT_EQ(ReadFileBytes(Config()), RecordBytes(defaultFilterRecord) + RecordBytes(added));
}

TEST_F(Zvconfig, EditOneFieldOfALoadedRecordAndSave) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  Keys({"Right", "F6"});
  Expect("[ENTER] Same, [F1] Archive");
  Keys({"F4"});
  Expect("Personal");
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  std::string expected = threeRecords;
  // The action is a record's first byte, so only byte 110 of the file may differ.
  expected[110] = static_cast<char>(Personal);
  EXPECT_EQ(ReadFileBytes(Config()), expected);
}

TEST_F(Zvconfig, QuitQuestionF7AbortsAndDelSaves) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  Keys({"F9", "M-F10"});
  Expect("Save changes or Abort?");
  Keys({"F7"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(ReadFileBytes(Config()), threeRecords);

  // The first terminal can't be started twice, so Del gets one of its own.
  TmuxTerminal second;
  WriteFileBytes(second.Dir() + "/ZV2.CFG", threeRecords);
  ASSERT_TRUE(second.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(second.Dir())));
  ASSERT_TRUE(second.WaitForText("Record   1 of   3"));
  second.SendKeys({"F9", "M-F10"});
  ASSERT_TRUE(second.WaitForText("Save changes or Abort?"));
  second.SendKeys({"DC"});  // Delete
  EXPECT_EQ(second.WaitForExit(), 0);
  // Del saved, so the marked first record is gone and the file begins at the old byte 110.
  EXPECT_EQ(ReadFileBytes(second.Dir() + "/ZV2.CFG"), threeRecords.substr(110));
}

TEST_F(Zvconfig, AccentedLetterIsStoredAsItsCodePage437Byte) {
  Start();
  Keys({"F1", "Tab"});
  terminal.SendText("jos\xc3\xa9");  // "josé" in UTF-8
  Keys({"Enter"});
  Expect("JOS\xc3\xa9");  // shown as its glyph
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  std::string bytes = ReadFileBytes(Config());
  ASSERT_EQ(bytes.size(), 110u);
  // The two UTF-8 bytes of the accented letter become the single byte 0x82, so the length is 4.
  // Only the plain letters were raised to capitals.
  EXPECT_EQ(bytes.substr(1, 5), std::string("\x04JOS\x82", 5));
}

TEST_F(Zvconfig, FieldIsEditedInPlaceWithTheCursorWhereItShouldBe) {
  WriteFileBytes(Config(), threeRecords);
  Start();
  Keys({"F1"});
  Expect("for all users.");
  // Overwrite: the cursor starts on the last character of "SYSOP".
  EXPECT_EQ(terminal.PaneFormat("#{cursor_x},#{cursor_y}"), "24,4");
  // The text begins in column 20, so the P of SYSOP is at 24. Two steps left reach the second S at
  // 22, and the backspace takes the Y before it.
  Keys({"Left", "Left", "BSpace"});
  Expect("SSOP");
  Keys({"IC"});  // insert mode
  terminal.SendText("Y");
  Expect("SYSOP");
  Keys({"End"});
  terminal.SendText("!");
  Keys({"Enter"});
  Expect("SYSOP!");
  Keys({"F10"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(ReadFileBytes(Config()).substr(1, 7), "\x06SYSOP!");
  // The cursor is an underline in overwrite and a block once Ins switched to insert.
  std::string output = terminal.TerminalOutput();
  size_t underline = output.find("\x1b[4 q"), block = output.find("\x1b[2 q");
  ASSERT_NE(underline, std::string::npos);
  ASSERT_NE(block, std::string::npos);
  EXPECT_LT(underline, block);
}

TEST_F(Zvconfig, PatchedColorBlockChangesTheColours) {
  std::string program = ReadFileBytes(zvconfig);
  // The literal is split because \x06C would be read as one hex escape, and the length 13 is given
  // because the block holds zero bytes: one length byte, six letters, six colour bytes.
  const std::string marker("\x06" "COLORS\x0f\x00\x0e\x00\x0b\x00", 13);
  size_t at = program.find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(program.find(marker, at + 1), std::string::npos) << "the colour block is found exactly once";
  // Bytes 0 to 6 of the block are the length and COLORS, so 7 and 8 are the first pair.
  program[at + 7] = 12;  // highlight: light red
  program[at + 8] = 1;   // on blue
  std::string patched = terminal.Dir() + "/zvconfig";
  WriteFileBytes(patched, program);
  fs::permissions(patched, fs::perms::owner_all);
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(patched) + " " + TmuxTerminal::Quote(terminal.Dir())));
  ASSERT_TRUE(terminal.WaitForText("[Alt-F10] Quit/no save."));
  std::string coloured = terminal.Screen(true);
  // Light red is ANSI bright red (91), blue background is ANSI 44.
  EXPECT_TRUE(std::regex_search(coloured, std::regex("\x1b\\[(91m\x1b\\[44|44m\x1b\\[91)m\\[F1\\]"))) << coloured;
  terminal.SendKeys({"M-F10"});
  ASSERT_TRUE(terminal.WaitForText("Abort?"));
  terminal.SendKeys({"A"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

// Bell, backspace, carriage return and line feed in a record act as on the
// PC's screen; every other byte, Esc included, is a glyph, so no sequence
// made of a record reaches the terminal.
TEST_F(Zvconfig, ControlBytesInARecordActAndNoSequenceReachesTheTerminal) {
  FilterRecord hostile = MakeRecord(Archive, "*", "*", "*", 0, "*");
  // Split after \x07, as the C and D behind it would be read as part of the hex escape.
  Assign(hostile.toName, "AB\x07" "CD\x0d" "XY");
  Assign(hostile.fromName, "\x1b[31mRED\x0d\x0a");
  Assign(hostile.subject, std::string("\x1b]0;owned\x07\x1b[2J", 14));
  Assign(hostile.packetName, "ab\x08" "c");
  WriteFileBytes(Config(), RecordBytes(hostile));
  Start();
  Expect("[F5]    QWK packet: ac");  // the last field: the view is whole
  std::vector<std::string> lines = terminal.ScreenLines();
  ASSERT_GE(lines.size(), 10u);
  // ABCD is written behind the label, then the carriage return goes to column 0 and XY covers the
  // [F of [F1].
  EXPECT_EQ(lines[4], "XY1]            To: ABCD");
  EXPECT_EQ(lines[5], "[F2]          From: \xe2\x86\x90[31mRED");  // ← is the glyph of Esc
  EXPECT_EQ(lines[6], "[F3]       Subject: \xe2\x86\x90]0;owned\xe2\x86\x90[2J");
  // The backspace steps back over the b, and the c takes its place.
  EXPECT_EQ(lines[9], "[F5]    QWK packet: ac");
  Keys({"M-F10"});
  EXPECT_EQ(Exit(), 0);
  std::string output = terminal.TerminalOutput();
  EXPECT_EQ(output.find("\x1b]0;owned"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[31mRED"), std::string::npos);
  // The To text and the subject hold one bell each. A record drawn twice would ring more often and
  // raise the count.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\x07'), 2) << "one bell for each";
  EXPECT_NE(terminal.PaneFormat("#{pane_title}"), "owned");
}

TEST_F(Zvconfig, DemoListOpens) {
  fs::copy_file(std::string(DEMO_DIR) + "/ZV2.CFG", Config());
  Start();
  Expect("Record   1 of   5");
  Expect("Editing existing Zelvane config file: ");
  Keys({"Left"});
  Expect("Re: Zelvane 2.00");
  Keys({"M-F10"});
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(ReadFileBytes(Config()), ReadFileBytes(std::string(DEMO_DIR) + "/ZV2.CFG"));
}

// Every way the editor ends gives the terminal back as it was found.
struct EditorEnding {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* fault;      // DOSHOST_FAULT for the run: saving fails; or nullptr
  const char* key;        // a key that ends, or nullptr
  int sig;                // else a signal that ends
  int exitCode;
};

// SIGTERM is 15 and SIGHUP is 1, so their codes are 143 and 129. Ctrl-C is sent as a key, and its
// code is 255, not 128+n.
const EditorEnding editorEndings[] = {
    {"F10", nullptr, "F10", 0, 0},
    {"FailureReport", "DOSHOST_FAULT=write:1:28", "F10", 0, 101},  // the disk full at the first record
    {"CtrlC", nullptr, "C-c", 0, 255},
    {"Sigterm", nullptr, nullptr, SIGTERM, 128 + SIGTERM},
    {"Sighup", nullptr, nullptr, SIGHUP, 128 + SIGHUP},
};

// Not built on the Zvconfig fixture, so the test makes its own terminal and asks for the skip
// itself.
class ZvconfigEnding : public ::testing::TestWithParam<EditorEnding> {};

TEST_P(ZvconfigEnding, GivesTheTerminalBackAsFound) {
  SKIP_WITHOUT_TMUX();
  const EditorEnding& e = GetParam();
  TmuxTerminal terminal;
  TmuxTerminal::Options options;
  // Added to the default environment, which keeps LC_ALL.
  if (e.fault != nullptr) options.environment.push_back(e.fault);
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(terminal.Dir()), options));
  ASSERT_TRUE(terminal.WaitForText("[Alt-F10] Quit/no save."));
  terminal.SendKeys({"F1", "IC", "Enter"});  // leave the insert cursor on, a shape to take back
  // The prompt must be gone before the ending key is sent, which would otherwise go to the field.
  ASSERT_TRUE(terminal.WaitForTextGone("for all users."));
  if (e.key != nullptr) {
    terminal.SendKeys({e.key});
    // A failed save asks before it ends: A gives the edits up.
    if (e.fault != nullptr) {
      ASSERT_TRUE(terminal.WaitForText("ZV2.CFG can't be written.")) << terminal.Screen();
      terminal.SendKeys({"a"});
    }
  } else {
    ASSERT_TRUE(terminal.Signal(e.sig));
  }
  EXPECT_EQ(terminal.WaitForExit(), e.exitCode);
  // Two empty strings would also be equal, so a failed stty must not pass for restored settings.
  EXPECT_FALSE(terminal.SttyBefore().empty());
  EXPECT_EQ(terminal.SttyAfter(), terminal.SttyBefore());
  // The 0 1 means that the main screen is back and the cursor is visible.
  EXPECT_EQ(terminal.PaneFormat("#{alternate_on} #{cursor_flag}"), "0 1");
  std::string output = terminal.TerminalOutput();
  size_t lastShape = output.rfind(" q");
  ASSERT_NE(lastShape, std::string::npos);
  // rfind gives the place of the space; Esc, [ and the digit are the three bytes before it, which
  // makes five with the q.
  EXPECT_EQ(output.substr(lastShape - 3, 5), "\x1b[0 q") << "the cursor shape is the terminal's own again";
  if (e.fault != nullptr) {
    EXPECT_TRUE(terminal.Stdout().starts_with("Runtime error 101 at ")) << terminal.Stdout();
    EXPECT_EQ(terminal.Stderr(), "zvconfig: " + terminal.Dir() +
                                     "/ZV2.CFG cannot be written: the disk is full; ZV2.CFG is as it was, the edits were not saved; "
                                     "make room on the disk first\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ZvconfigEnding, ::testing::ValuesIn(editorEndings),
                         [](const ::testing::TestParamInfo<EditorEnding>& param) { return param.param.name; });

}  // namespace
