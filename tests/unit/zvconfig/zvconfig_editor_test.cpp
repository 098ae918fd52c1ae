// The editor's start-up, screen, main loop, quit question and saving, in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "conkit/kit.h"
#include "doshost/calls/fault_seam.h"
#include "tests/support/editor_test_support.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_screen.h"

namespace fs = std::filesystem;

namespace {

// Drives whole editor runs with scripted keys and judges them by the screen cells, the tones, the
// exit code and the bytes of ZV2.CFG. A test writes the config file into a temporary directory or
// leaves it out, queues its keys, and then calls Run. The run either ends or, once the queue is
// empty, stops where it waits for the next key, which leaves the global editor and screen state
// open to inspection. A second run in the same test needs a new test console first, and what the
// first run did to the file carries over to it.
constexpr uint8_t highlight = 0x0F;  // bright white on black
// An attribute byte holds the background in its high four bits and the foreground in the low four,
// so 0x0E is foreground 14 on background 0.
constexpr uint8_t normal = 0x0E;     // yellow on black
constexpr uint8_t banner = 0x0B;     // light cyan on black

class Editor : public ::testing::Test {
 protected:
  TestConsole* console = nullptr;
  TempDir dir;
  EditorState editor;
  void SetUp() override { console = &UseTestConsole(); }
  std::string ConfigFile() const { return dir.File("ZV2.CFG"); }
  void WriteRecords(const std::vector<FilterRecord>& records) {
    std::string bytes;
    for (const auto& r : records) bytes += RecordBytes(r);
    WriteFileBytes(ConfigFile(), bytes);
  }
  void Keys(std::initializer_list<int> keys) { PressKeyCodes(*console, keys); }
  EditorRun Run() { return RunEditorWith(editor, dir.path.string()); }
};

// The -1 in the second slot is an unused entry: it is stored in the file but takes no room in the
// shown list.
const FilterRecord recordA = MakeRecord(Archive, "SYSOP", "*", "*", MatchNotApplicable, "*", {5, -1, 7});
const FilterRecord recordB = MakeRecord(Divert, "ALL", "JOHN DOE", "Meeting", FromStart, "MYBBS", {1, 2});
const FilterRecord recordC = MakeRecord(Delete, "*", "SPAMMER", "*", MatchNotApplicable, "*");

TEST_F(Editor, ConfigPathFromArgument) {
  struct Case {
    const char* argument;
    const char* path;
  } cases[] = {
      {"", "ZV2.CFG"},
      {"c:\\data", "C:\\DATA\\ZV2.CFG"},
      {"c:\\data\\", "C:\\DATA\\ZV2.CFG"},
      {"a:", "A:\\ZV2.CFG"},
  };
  // The drives stand for directories that are there, as a missing one ends
  // the run before the editor opens.
  fs::create_directory(dir.path / "data");
  setenv("DOSDRIVE_A", dir.path.c_str(), 1);
  setenv("DOSDRIVE_C", dir.path.c_str(), 1);
  for (const Case& c : cases) {
    console = &UseTestConsole();
    EXPECT_EQ(RunEditorWith(editor, c.argument).stop, EditorStop::WaitingForKey);
    EXPECT_EQ(Text(editor.configPath), c.path) << c.argument;
    EXPECT_EQ(RowText(2, 1, 34), "Creating new Zelvane config file: ");
  }
  unsetenv("DOSDRIVE_A");
  unsetenv("DOSDRIVE_C");
}

TEST_F(Editor, FixedScreenCellForCell) {
  WriteRecords({recordA});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(1, 1, 26), "Zelvane Configuration 2.00");
  EXPECT_EQ(CellAttr(screen, 1, 1), banner);
  EXPECT_EQ(RowText(2, 1, 38), "Editing existing Zelvane config file: ");
  // The heading takes 38 cells, so the path starts in column 39. Only row 2 is read, which leaves
  // room for a path of up to 42 characters.
  EXPECT_EQ(RowText(2, 39, 38 + static_cast<int>(editor.configPath.length)), Text(editor.configPath));
  EXPECT_EQ(CellAttr(screen, 39, 2), banner);
  // The row is kept as text so that both halves of a pair fit one array of strings; atoi turns it
  // back.
  const char* labels[][2] = {{"5", "[F1]            To: "}, {"6", "[F2]          From: "},
                             {"7", "[F3]       Subject: "}, {"8", "[F4] Subject match: "},
                             {"10", "[F5]    QWK packet: "}, {"12", "[F6]          Type: "},
                             {"14", "[F7]   Conferences: "}};
  for (auto& label : labels) {
    int row = std::atoi(label[0]);
    EXPECT_EQ(RowText(row, 1, 20), label[1]);
    // Columns 1 to 4 are the bracketed key, such as "[F1]"; column 5 is the first cell after it.
    EXPECT_EQ(CellAttr(screen, 1, row), highlight);
    EXPECT_EQ(CellAttr(screen, 4, row), highlight);
    EXPECT_EQ(CellAttr(screen, 5, row), normal);
  }
  EXPECT_EQ(RowText(18).substr(0, 66), "[F1] - [F7], [Left] Previous, [Right] Next, [F8] Add, [F9] Delete.");
  EXPECT_EQ(RowText(19).substr(0, 40), "[F10] Quit/save, [Alt-F10] Quit/no save.");
  // Exactly the bracketed key names are highlighted.
  std::string help = RowText(18) + RowText(19);
  bool inKey = false;
  // Walks both help rows as one run of 160 cells: i = 80 is column 1 of row 19. The flag is set
  // before the check and cleared after it, so both brackets count as part of the key. Blanks
  // outside a key are skipped.
  for (int i = 0; i < 160; ++i) {
    int row = 18 + i / 80, column = 1 + i % 80;
    if (help[i] == '[') inKey = true;
    if (help[i] != ' ' || inKey) {
      EXPECT_EQ(CellAttr(screen, column, row), inKey ? highlight : normal) << row << ":" << column;
    }
    if (help[i] == ']') inKey = false;
  }
  // With no question open, the cursor rests below the help rows.
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(screen.cursorRow, 20);
  EXPECT_EQ(screen.attr, normal);
}

TEST_F(Editor, RecordViewAndCounterWrapAround) {
  WriteRecords({recordA, recordB, recordC});
  // Left from the first record wraps to the last, here from 1 to 3.
  Keys({KeyLeft});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 1, 17), "Record   3 of   3");
  EXPECT_EQ(RowText(6, 21, 45), "SPAMMER                  ");
  EXPECT_EQ(RowText(12, 21, 40), "Delete              ");
  EXPECT_EQ(CellAttr(screen, 21, 12), normal);

  // The new run loads the file again and starts at record 1, so Left and Right go to 3 and back to
  // 1, crossing the wrap in both directions.
  console = &UseTestConsole();
  Keys({KeyLeft, KeyRight});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 1, 17), "Record   1 of   3");
  EXPECT_EQ(RowText(5, 21, 45), "SYSOP                    ");
  EXPECT_EQ(RowText(8, 21, 40), "N/A                 ");
  EXPECT_EQ(RowText(12, 21, 40), "Archive             ");
  // An entry takes five cells, a number right-aligned in four and a blank. The entries 5, -1 and 7
  // therefore fill 10 cells, without a gap for the -1, and the other 40 of the 50 cells are blank.
  EXPECT_EQ(RowText(14, 21, 70), "   5    7 " + std::string(40, ' '));

  console = &UseTestConsole();
  Keys({KeyRight});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 1, 17), "Record   2 of   3");
  EXPECT_EQ(RowText(7, 21, 27), "Meeting");
  EXPECT_EQ(RowText(8, 21, 36), "Match from start");
  EXPECT_EQ(RowText(10, 21, 29), "MYBBS    ");
}

// With a single record the wrap leads back to the same one in either direction, and currentRecord,
// which counts from 1, stays at 1.
TEST_F(Editor, OneRecordLeftAndRightShowItAgain) {
  WriteRecords({recordB});
  Keys({KeyRight, KeyLeft});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(editor.currentRecord, 1);
  EXPECT_EQ(RowText(16, 1, 17), "Record   1 of   1");
}

// The first record fills all 50 cells with ten entries. The second has only slot 4 in use, and its
// -300 still appears at column 21 because unused slots are skipped; the 45 cells after it must
// have lost the old numbers.
TEST_F(Editor, ShorterConferenceListClearsTheRest) {
  FilterRecord full = recordA;
  for (int i = 1; i <= 10; ++i) SetConference(full, i, static_cast<int16_t>(i));
  FilterRecord single = recordA;
  for (int i = 1; i <= 10; ++i) SetConference(single, i, -1);
  SetConference(single, 4, -300);
  WriteRecords({full, single});
  Keys({KeyRight});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(14, 21, 25), "-300 ");
  EXPECT_EQ(RowText(14, 26, 70), std::string(45, ' '));
}

TEST_F(Editor, DamagedValuesShownSafely) {
  FilterRecord damaged = recordA;
  damaged.action = 7;
  damaged.subjectMatch = 255;
  // The length byte claims far more characters than the field shows. The text has to stop after 25
  // cells, which the blank in column 46 proves.
  damaged.toName.length = 255;
  for (auto& c : damaged.toName.chars) c = 'X';
  WriteRecords({damaged});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(12, 21, 31), "Unknown (7)");
  EXPECT_EQ(RowText(8, 21, 33), "Unknown (255)");
  EXPECT_EQ(RowText(5, 21, 46), std::string(25, 'X') + " ");
}

// Bell, backspace, line feed and carriage return act; Esc, NUL and the rest
// are glyphs, so no terminal sequence can be made of a record.
TEST_F(Editor, ControlBytesInRecordsActAndTheRestAreGlyphs) {
  FilterRecord hostile = recordA;
  // The explicit length keeps the NUL, which would otherwise end the string. It counts 15 bytes up
  // to and including that NUL, so the "!" is left out.
  const std::string nasty("\x07\x08\x0a\x0d\x1b]0;x\x07\x1b[2J\x00!", 15);
  Assign(hostile.toName, nasty);
  WriteRecords({hostile});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(5, 21, 45), std::string(25, ' '));
  // Back to column 20, down to row 6, to column 1: the rest over the label.
  EXPECT_EQ(RowText(6, 1, 20), std::string("\x1b]0;x\x1b[2J\x00    From: ", 20));
  // The From text is drawn after the To text, so its own cells are intact.
  EXPECT_EQ(RowText(6, 21, 23), "*  ");
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{896, 484}, {896, 484}}));
}

// F9 toggles the mark, but the changed flag is not taken back with it: after marking and
// unmarking, the list still counts as changed. The first run saves nothing, so the second starts
// from unmarked records.
TEST_F(Editor, F9MarksAndUnmarks) {
  WriteRecords({recordA, recordB});
  Keys({KeyF9});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 21, 27), "DELETED");
  EXPECT_EQ(CellAttr(screen, 21, 16), highlight);
  EXPECT_TRUE(editor.changed);
  console = &UseTestConsole();
  Keys({KeyF9, KeyF9});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 21, 27), "       ");
  EXPECT_FALSE(editor.deleted[1]);
  EXPECT_TRUE(editor.changed);
}

// A refused key gives the 500/500 tone, not the 896/484 of a bell byte. The arrow key, although an
// extended one, sounds just once in the main loop.
TEST_F(Editor, UnknownKeySoundsTheTone) {
  WriteRecords({recordA});
  Keys({'x', KeyUp});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}, {500, 500}}));
}

TEST_F(Editor, F10RightAfterLoadingRewritesByteForByte) {
  FilterRecord withRemains = recordB;
  Assign(withRemains.toName, "A VERY LONG NAME INDEED");
  Assign(withRemains.toName, "AL");  // old characters stay behind the length byte
  withRemains.action = 9;            // damaged, but not edited: kept as read
  std::string original = RecordBytes(recordA) + RecordBytes(withRemains) + RecordBytes(recordC);
  WriteFileBytes(ConfigFile(), original);
  // Right brings the damaged record onto the screen first, so the test also covers that showing a
  // record does not alter it.
  Keys({KeyRight, KeyF10});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), original);
}

// With nothing changed, Alt-F10 leaves without the save question, so no answer is queued behind
// it.
TEST_F(Editor, AltF10WithoutChangesLeavesTheFile) {
  WriteRecords({recordA});
  std::string original = ReadFileBytes(ConfigFile());
  Keys({KeyRight, KeyAltF10});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), original);
  EXPECT_TRUE(console->tones.empty());
}

// A list without a file counts as changed from the start, so Alt-F10 asks although nothing was
// edited. Abandoning leaves no file behind, which is why the next answer again meets a new list.
TEST_F(Editor, QuitQuestionOnANewList) {
  // "A" (or "a") abandons: no file is created.
  for (int answer : {'A', 'a'}) {
    console = &UseTestConsole();
    Keys({KeyAltF10, answer});
    EXPECT_EQ(Run().exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
  }
  // "s" saves the one default record.
  console = &UseTestConsole();
  Keys({KeyAltF10, 's'});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), RecordBytes(defaultFilterRecord));
}

TEST_F(Editor, QuitQuestionScreenAndRefusedKeys) {
  Keys({KeyAltF10, 'x'});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  // "Changes have been made. " is 24 characters long, which puts the S in column 25; "Save changes
  // or " adds 16 and puts the A in column 41. The text ends in column 47, and the cursor waits in
  // 48.
  EXPECT_EQ(RowText(21, 1, 47), "Changes have been made. Save changes or Abort? ");
  EXPECT_EQ(CellAttr(screen, 1, 21), normal);
  EXPECT_EQ(CellAttr(screen, 25, 21), highlight);  // S
  EXPECT_EQ(CellAttr(screen, 26, 21), normal);
  EXPECT_EQ(CellAttr(screen, 41, 21), highlight);  // A
  EXPECT_EQ(CellAttr(screen, 42, 21), normal);
  EXPECT_EQ(screen.cursorColumn, 48);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}}));
}

// A paste into the main loop: the first key refused sounds the tone, the
// keys that came while it sounded are refused without one, and the key
// after them is acted on at once. A key typed after the burst is refused
// with its tone again.
TEST_F(Editor, APasteCostsOneToneAndTheNextKeyIsReadAtOnce) {
  WriteRecords({recordA, recordB});
  TypeText(*console, "pasted text.....");  // 16 keys: one, then 15 held
  console->heldAtToneEnds = {16};           // the 15 and the Right behind them
  Keys({KeyRight});
  TypeText(*console, "x");
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(16, 1, 17), "Record   2 of   2");
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}, {500, 500}}));
}

// In a field, the characters of a paste that it refuses cost one tone.
TEST_F(Editor, APasteAFieldRefusesCostsOneTone) {
  WriteRecords({recordC});
  Keys({KeyF7});                      // the first conference, a number field
  TypeText(*console, "2abcde\r");     // over "-1": "-2", then five letters refused
  console->heldAtToneEnds = {5};      // b to e and Enter came during a's tone
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(Conference(*editor.records[1], 1), -2);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{300, 50}}));
}

// The question takes the two codes of an extended key as two separate answers: the leading 0 is
// refused with a tone, and the scan code is then judged as a letter.
TEST_F(Editor, QuitQuestionJudgesExtendedKeysByTheirScanCode) {
  // F7 is 0 then 65 ("A"): one tone, then abort.
  Keys({KeyAltF10, KeyF7});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}}));
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
  // Del is 0 then 83 ("S"): one tone, then save.
  console = &UseTestConsole();
  Keys({KeyAltF10, KeyDel});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}}));
  EXPECT_EQ(ReadFileBytes(ConfigFile()), RecordBytes(defaultFilterRecord));
}

// Terminals without function keys (vt100), or whose system takes them (the
// Linux console's Alt-F1..F12): Esc then a digit is the function key, where
// Esc means nothing of its own.
TEST_F(Editor, EscThenADigitIsAFunctionKey) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    bool ends;
    bool deleted;
    size_t tones;
  };
  const int altDigit9 = -128;  // Esc and 9 arriving together
  const Case cases[] = {
      {"Esc 9 is F9", {KeyEsc, '9'}, false, true, 0},
      {"Alt-9 is F9", {altDigit9}, false, true, 0},
      {"Esc 0 is F10", {KeyEsc, '0'}, true, false, 0},
      {"Esc Esc 0 is Alt-F10", {KeyEsc, KeyEsc, '0'}, true, false, 0},
      {"Esc then Alt-0 is Alt-F10", {KeyEsc, -129}, true, false, 0},
      {"Esc before a letter is Esc, then the letter", {KeyEsc, 'x'}, false, false, 2},
      {"Esc alone is Esc", {KeyEsc}, false, false, 1},
  };
  for (const Case& c : cases) {
    WriteRecords({recordA});
    std::string original = ReadFileBytes(ConfigFile());
    console = &UseTestConsole();
    for (int key : c.keys) Keys({key});
    EditorRun run = Run();
    EXPECT_EQ(run.stop == EditorStop::Ended, c.ends) << c.what;
    if (run.stop == EditorStop::WaitingForKey) {
      EXPECT_EQ(editor.deleted[1], c.deleted) << c.what;
    }
    EXPECT_EQ(console->tones.size(), c.tones) << c.what;
    EXPECT_EQ(ReadFileBytes(ConfigFile()), original) << c.what;
  }
}

TEST_F(Editor, EscThenADigitInTheQuitQuestionAndThePickLoop) {
  // Esc 7 is F7, 0 then 65 ("A"): one tone, then abort.
  Keys({KeyAltF10, KeyEsc, '7'});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{500, 500}}));
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
  // F6, then Esc 3 picks the third action.
  console = &UseTestConsole();
  Keys({KeyF6, KeyEsc, '3'});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(editor.records[1]->action, 3);
  EXPECT_TRUE(console->tones.empty());
}

// A mark removes nothing until the list is saved; F10 then writes the unmarked records in their
// old order.
TEST_F(Editor, SavingLeavesOutMarkedRecords) {
  WriteRecords({recordA, recordB, recordC});
  Keys({KeyRight, KeyF9, KeyF10});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), RecordBytes(recordA) + RecordBytes(recordC));
}

// The empty file still counts as existing, so the heading says "Editing", but the default record
// put in its place sets the changed flag, and Alt-F10 asks.
TEST_F(Editor, EveryRecordMarkedGivesAnEmptyFileWhichLoadsAsOneDefault) {
  WriteRecords({recordA, recordB});
  Keys({KeyF9, KeyRight, KeyF9, KeyF10});
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), "");

  console = &UseTestConsole();
  Keys({KeyAltF10});
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(2, 1, 38), "Editing existing Zelvane config file: ");
  EXPECT_EQ(editor.recordCount, 1);
  EXPECT_EQ(RecordBytes(*editor.records[1]), RecordBytes(defaultFilterRecord));
  EXPECT_EQ(RowText(21, 1, 24), "Changes have been made. ");  // changed is set
}

TEST_F(Editor, FileOfMoreThanHundredRecordsKeepsTheRest) {
  std::vector<FilterRecord> records;
  for (int i = 0; i < 150; ++i) {
    FilterRecord r = recordA;
    // Gives every record its own number, so a lost, doubled or misplaced record among the 150
    // would show in the byte comparison.
    SetConference(r, 1, static_cast<int16_t>(i));
    records.push_back(r);
  }
  WriteRecords(records);
  std::string original = ReadFileBytes(ConfigFile());
  Keys({KeyF8, KeyF10});  // F8 with 100 slots filled does nothing
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ReadFileBytes(ConfigFile()), original);
}

// A long list is read and written in blocks of records, not a call a
// record, and comes back byte for byte.
TEST_F(Editor, LongListLoadsAndSavesInBlocks) {
  constexpr size_t count = 100 + 2 * 8192 + 3;  // the slots, two whole blocks and a part
  std::string bytes;
  bytes.reserve(count * filterRecordSize);
  for (size_t i = 0; i < count; ++i) {
    FilterRecord r = i % 2 == 0 ? recordA : recordB;
    SetConference(r, 10, static_cast<int16_t>(i));
    bytes += RecordBytes(r);
  }
  WriteFileBytes(ConfigFile(), bytes);
  Keys({KeyF10});
  ResetHostFaults();
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(ConfigFile()) == bytes);
  EXPECT_LE(HostCallCount(HostOp::Read), 5);   // the slots, then at most three blocks
  EXPECT_LE(HostCallCount(HostOp::Write), 4);  // the slots, then three blocks
}

TEST_F(Editor, AddWithNinetyNineRecordsAddsTheHundredth) {
  WriteRecords(std::vector<FilterRecord>(99, recordC));
  Keys({KeyF8});
  // One Enter for each prompt of the new record. With one fewer, the F8 that follows would go to a
  // prompt instead of the main loop.
  TypeText(*console, "\r\r\r\r\r\r");  // F1, F2, F3, F5, F6 and the first conference
  Keys({KeyF8});                         // the hundredth slot is the last
  ASSERT_EQ(Run().stop, EditorStop::WaitingForKey);
  EXPECT_EQ(editor.recordCount, 100);
  EXPECT_EQ(RowText(16, 1, 17), "Record 100 of 100");
}

TEST_F(Editor, TruncatedFileEndsWithCode100) {
  // One record of 110 bytes and a stray one make 111, which is no multiple of the record size.
  WriteFileBytes(ConfigFile(), RecordBytes(recordA) + "x");
  testing::internal::CaptureStdout();
  EditorRun run = Run();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.exitCode, 100);
  EXPECT_TRUE(out.starts_with("Runtime error 100 at ")) << out;
}

// Edits made in a directory that is not there could never be saved: the
// run ends with 3 before the editor opens, and says so.
TEST_F(Editor, MissingDirectoryEndsWithCode3BeforeTheEditorOpens) {
  std::string missing = dir.File("nothere");
  console = &UseTestConsole();
  Keys({KeyF10});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EditorRun run = RunEditorWith(missing);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(std::regex_match(out, std::regex("Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))) << out;
  EXPECT_EQ(err, "zvconfig: " + missing +
                     ": no such directory; nothing was changed; give the directory that holds ZV2.CFG, or none "
                     "for the current one\n");
  EXPECT_EQ(RowText(2).find("Zelvane config file"), std::string::npos) << RowText(2);
  EXPECT_EQ(console->nextKey, 0u) << "no key was read";
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Editor, ListNotWholeRecordsSaysItsSizeInWords) {
  WriteFileBytes(ConfigFile(), RecordBytes(recordA) + RecordBytes(recordB) + "x");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EditorRun run = Run();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.exitCode, 100);
  EXPECT_TRUE(out.starts_with("Runtime error 100 at ")) << out;
  // 221 is 2 * 110 + 1. The message names the file by its host path, not in the drive-letter form.
  EXPECT_EQ(err, "zvconfig: " + dir.path.string() +
                     "/ZV2.CFG is 221 bytes, not a whole number of 110-byte records; nothing was changed\n");
}

}  // namespace
