/*
 * Drives the field editor with scripted keys and compares the text, cursor, cells and tones it
 * leaves. RunField plays a whole edit on the screen model, while SnapshotConsole looks at the
 * screen each time a key is asked for. The invariant walk goes below the screen and calls
 * ApplyFieldKey on copied states; the random test repeats such checks through EditFieldText. The
 * screen, the console and the kit switches are global, so a test that uses them installs its
 * console and calls InitConsoleKit before it sets a switch, and the kit is set up again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "conkit/console.h"
#include "conkit/field_editor.h"
#include "conkit/kit.h"
#include "doshost/console/console_backend.h"
#include "doshost/console/screen_model.h"
#include "tests/support/screen_rows.h"
#include "tests/support/test_console.h"

namespace {

// The field starts away from column 1 so that there is a cell on its left, column 9, in which a
// stray write can be seen.
constexpr uint8_t fieldColumn = 10;
constexpr uint8_t fieldRow = 5;
constexpr ToneRecord refusalTone{300, 50};

// Marks a whole row, so that a write outside the field shows.
void FillRow(int row, uint8_t ch) {
  // Rows and columns count from 1 and the cell array from 0. Only the character is changed; the
  // cell keeps its colour attribute, which the colour test relies on.
  for (int column = 1; column <= screenColumns; ++column) screen.cells[row - 1][column - 1].ch = ch;
}

// RowText takes an inclusive last column, hence the minus one: 5 cells from column 10 are columns
// 10 to 14.
std::string Cells(int row, int first, int count) { return RowText(row, first, first + count - 1); }

// Turns the screen cursor into the editor's position, which counts from 1 at the first cell: with
// the field at column 10, a cursor in column 13 gives 4, the place just after a text of three
// characters.
int CursorPlace(uint8_t column) { return screen.cursorColumn - column + 1; }

struct FieldRun {
  std::string text;
  int p;
  std::string shown;  // the field's cells
  // A copy of the console's whole list, so a second run on the same console also carries the tones
  // of the first.
  std::vector<ToneRecord> tones;
};

// Edits initial at (fieldColumn, fieldRow) with the keys, then Enter.
FieldRun RunField(TestConsole& console, std::string_view initial, uint8_t maxLength, uint8_t mode,
                  const std::vector<int>& keys) {
  // The keys go behind those already in the script. A second run on the same console therefore
  // starts at its own first key, as long as the run before it read everything.
  for (int key : keys) PressKeyCode(console, key);
  PressKeyCode(console, KeyEnter);
  // With marks in place of blanks, blank cells in the result prove that the editor drew them. The
  // marks at column 9 and just after the field, column 15 for a length of 5, must survive. Row 25
  // must survive as well, so showInsertState has to be off for this helper.
  FillRow(fieldRow, '#');
  FillRow(25, '#');
  String255 text = MakeShortString(initial);
  EditFieldText(fieldColumn, fieldRow, text, maxLength, mode);
  // Catches an edit that stops too soon. One that runs past Enter asks for a further key and ends
  // in KeyScriptExhausted instead.
  EXPECT_EQ(console.nextKey, console.keys.size()) << "editing ended before Enter";
  EXPECT_EQ(screen.cursorRow, fieldRow);
  EXPECT_EQ(CellChar(screen, fieldColumn - 1, fieldRow), '#') << "written left of the field";
  EXPECT_EQ(CellChar(screen, fieldColumn + maxLength, fieldRow), '#') << "written right of the field";
  EXPECT_EQ(Cells(25, 1, screenColumns), std::string(screenColumns, '#')) << "row 25 written";
  EXPECT_EQ(std::count(console.tones.begin(), console.tones.end(), ToneRecord{896, 484}), 0) << "a bell rang";
  return FieldRun{ToStdString(text), CursorPlace(fieldColumn), Cells(fieldRow, fieldColumn, maxLength),
                  console.tones};
}

class FieldEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console = &UseTestConsole();
    InitConsoleKit();
  }
  // Tests here change insertMode, autoFinish and showInsertState, which are global; setting up the
  // kit again keeps them from leaking into the next test.
  void TearDown() override { InitConsoleKit(); }
  TestConsole* console = nullptr;
};

// ---------------------------------------------------------------------------
// The table: key sequences (Enter follows) against text, cursor, field cells
// and refusal beeps.

struct FieldCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits only.
  const char* name;
  const char* initial;
  uint8_t maxLength;
  uint8_t mode;
  bool insert;
  // Positive values are typed as characters and negative ones as extended keys, as PressKeyCode
  // splits them: -15 arrives as a 0 with scan code 15.
  std::vector<int> keys;
  std::string text;
  // The cursor's place counted from 1. It can reach maxLength + 1, the cell to the right of a full
  // field.
  int p;
  // Compared with exactly maxLength cells, so a shorter text has to be padded with blanks: "abc"
  // in a field of 5 is written with two blanks after it.
  std::string shown;
  int refusals;
};

constexpr bool Ovr = false;
constexpr bool Ins = true;

// Editing starts on the last character, not after it, so 'x' typed on "ab" in insert mode gives
// "axb". In a full field an inserted character goes to the end wherever the cursor is: with "abc"
// and the cursor on the second cell, 'a' drops out and the text becomes "bcx" with the cursor
// still at 2. Del just after a short text removes nothing and only steps back onto the last
// character, while after a full field it does nothing at all.
const FieldCase fieldCases[] = {
    // Where the cursor starts, and the first character typed.
    {"StartsOnLastChar", "abc", 5, Plain, Ovr, {}, "abc", 3, "abc  ", 0},
    {"EmptyStartsOnFirstCell", "", 4, Plain, Ovr, {}, "", 1, "    ", 0},
    {"OverwriteReplacesLastChar", "abc", 5, Plain, Ovr, {'x'}, "abx", 4, "abx  ", 0},
    {"EmptyOverwriteTwoLetters", "", 5, Plain, Ovr, {'a', 'b'}, "ab", 3, "ab   ", 0},
    {"EmptyInsertTwoLetters", "", 5, Plain, Ins, {'a', 'b'}, "ab", 3, "ab   ", 0},
    {"InsertGoesBeforeLastChar", "ab", 3, Plain, Ins, {'x'}, "axb", 3, "axb", 0},
    {"InsertAtHome", "abc", 5, Plain, Ins, {KeyHome, 'x'}, "xabc", 2, "xabc ", 0},

    // Insert into a full field: the first character drops out, the cursor stays.
    {"InsertFullOnSecondCell", "abc", 3, Plain, Ins, {KeyLeft, 'x'}, "bcx", 2, "bcx", 0},
    {"InsertFullAtHome", "abc", 3, Plain, Ins, {KeyHome, 'x'}, "bcx", 1, "bcx", 0},
    {"InsertFullRightOfField", "abc", 3, Plain, Ins, {KeyEnd, 'x', 'y'}, "cxy", 4, "cxy", 0},
    {"InsertFillsThenDrops", "", 2, Plain, Ins, {'a', 'b', 'c'}, "bc", 3, "bc", 0},
    {"InsertOneCellField", "", 1, Plain, Ins, {'a', 'b'}, "b", 2, "b", 0},

    // Overwrite, growing up to the field and no further.
    {"OverwriteFullInside", "abc", 3, Plain, Ovr, {KeyHome, 'x'}, "xbc", 2, "xbc", 0},
    {"OverwriteFullLastCell", "abc", 3, Plain, Ovr, {'x'}, "abx", 4, "abx", 0},
    {"OverwriteRightOfFullFieldLost", "abc", 3, Plain, Ovr, {KeyEnd, 'x', 'y'}, "abc", 4, "abc", 0},
    {"OverwriteGrowsToMaxThenLost", "ab", 3, Plain, Ovr, {KeyEnd, 'x', 'y'}, "abx", 4, "abx", 0},
    {"OverwriteOneCellField", "", 1, Plain, Ovr, {'a', 'b'}, "a", 2, "a", 0},

    // Del and Backspace.
    {"DelOnLastChar", "abc", 5, Plain, Ovr, {KeyDel}, "ab", 2, "ab   ", 0},
    {"DelAfterShortText", "ab", 5, Plain, Ovr, {KeyEnd, KeyDel}, "ab", 2, "ab   ", 0},
    {"DelAfterFullField", "abc", 3, Plain, Ovr, {KeyEnd, KeyDel}, "abc", 4, "abc", 0},
    {"DelAtHome", "abc", 5, Plain, Ovr, {KeyHome, KeyDel}, "bc", 1, "bc   ", 0},
    {"DelEmptyField", "", 3, Plain, Ovr, {KeyDel}, "", 1, "   ", 0},
    {"DelRepeatedEatsBackwards", "abc", 5, Plain, Ovr, {KeyDel, KeyDel, KeyDel, KeyDel}, "", 1, "     ", 0},
    {"BackspaceAtFirstCell", "abc", 5, Plain, Ovr, {KeyHome, KeyBackspace}, "abc", 1, "abc  ", 0},
    {"BackspaceOnLastChar", "abc", 5, Plain, Ovr, {KeyBackspace}, "ac", 2, "ac   ", 0},
    {"BackspaceAfterFullField", "abc", 3, Plain, Ovr, {KeyEnd, KeyBackspace}, "ab", 3, "ab ", 0},

    // Cursor movement stops at the ends.
    {"LeftStopsAtFirstCell", "abc", 5, Plain, Ovr, {KeyLeft, KeyLeft, KeyLeft, KeyLeft}, "abc", 1, "abc  ", 0},
    {"RightStopsAfterLastChar", "abc", 5, Plain, Ovr, {KeyRight, KeyRight, KeyRight}, "abc", 4, "abc  ", 0},
    {"RightOnEmptyField", "", 3, Plain, Ovr, {KeyRight}, "", 1, "   ", 0},
    {"EndAfterLastChar", "ab", 5, Plain, Ovr, {KeyHome, KeyEnd, KeyEnd}, "ab", 3, "ab   ", 0},
    {"EndOfFullField", "abc", 3, Plain, Ovr, {KeyEnd}, "abc", 4, "abc", 0},

    // Esc goes back to the initial text and stays in the field; Tab empties it.
    {"EscRestores", "abc", 5, Plain, Ovr, {KeyHome, 'x', KeyDel, KeyEsc}, "abc", 3, "abc  ", 0},
    {"EscThenEditingGoesOn", "abc", 5, Plain, Ovr, {'x', KeyEsc, KeyHome, 'z'}, "zbc", 2, "zbc  ", 0},
    {"EscToEmptyInitial", "", 3, Plain, Ovr, {'a', 'b', KeyEsc}, "", 1, "   ", 0},
    {"TabEmpties", "abc", 5, Plain, Ovr, {KeyTab}, "", 1, "     ", 0},
    {"TabThenTyping", "abc", 5, Plain, Ovr, {KeyRight, KeyTab, 'q'}, "q", 2, "q    ", 0},
    {"TabThenEsc", "abc", 5, Plain, Ovr, {KeyTab, KeyEsc}, "abc", 3, "abc  ", 0},

    // Keys without an action change nothing and are silent.
    {"ExtendedKeysIgnored", "abc", 5, Plain, Ovr,
     {KeyUp, KeyDown, KeyPgUp, KeyPgDn, KeyF1, KeyF10, KeyAltF10, -15, -115, -133}, "abc", 3, "abc  ", 0},
    {"ControlCodesIgnored", "abc", 5, Plain, Ins, {1, 2, 7, 10, 12, 26, 31}, "abc", 3, "abc  ", 0},
    {"SpaceAndHighBytesEntered", "", 4, Plain, Ovr, {' ', 0x7F, 0xFD, 0xFF}, " \x7F\xFD\xFF", 5,
     " \x7F\xFD\xFF", 0},

    // The modes.
    {"UpperLetters", "", 5, Upper, Ovr, {'a', 'z', '{', '`', 'Q'}, "AZ{`Q", 6, "AZ{`Q", 0},
    {"UpperHighByteUnchanged", "", 3, Upper, Ovr, {0x82, 'e'}, "\x82" "E", 3, "\x82" "E ", 0},
    {"UpperInsert", "xy", 4, Upper, Ins, {KeyHome, 'b'}, "Bxy", 2, "Bxy ", 0},
    {"NumericLetterRefused", "", 3, Numeric, Ovr, {'1', 'a', '2'}, "12", 3, "12 ", 1},
    {"NumericMinusAndDigits", "", 4, Numeric, Ovr, {'-', '4', '2'}, "-42", 4, "-42 ", 0},
    {"NumericAllThirteen", "", 13, Numeric, Ins,
     {'+', '-', '.', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, "+-.0123456789", 14, "+-.0123456789", 0},
    {"NumericNeighboursRefused", "", 3, Numeric, Ovr, {',', '/', ':', '*', ' ', 0x82}, "", 1, "   ", 6},
    {"NumericRefusedInFullInsertField", "123", 3, Numeric, Ins, {'x'}, "123", 3, "123", 1},
    {"MaskedShowsAsterisks", "ab", 5, Masked, Ovr, {KeyEnd, 'c'}, "abc", 4, "***  ", 0},
    {"MaskedAfterTab", "ab", 5, Masked, Ovr, {KeyTab}, "", 1, "     ", 0},
    {"HiddenShowsNothing", "ab", 4, Hidden, Ovr, {KeyEnd, 'c'}, "abc", 4, "    ", 0},
    {"ModeZeroAcceptsAllShowsNothing", "", 3, 0, Ovr, {'a', 'Z', '/'}, "aZ/", 4, "   ", 0},
    {"ModeSixAcceptsAllShowsNothing", "", 3, 6, Ovr, {'x', '-'}, "x-", 3, "   ", 0},
    {"Mode255AcceptsAllShowsNothing", "q", 3, 255, Ins, {KeyHome, 'z'}, "zq", 2, "   ", 0},
};

// googletest finds this by the argument's type and uses it to print the parameter; without it a
// failure would show the bytes of the struct. It has to stay in the same namespace as FieldCase.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class FieldCaseTest : public ::testing::TestWithParam<FieldCase> {
 protected:
  void TearDown() override { InitConsoleKit(); }
};

TEST_P(FieldCaseTest, KeysGiveTextCursorCellsAndTones) {
  const FieldCase& c = GetParam();
  TestConsole& console = UseTestConsole();
  InitConsoleKit();
  // Has to come after InitConsoleKit, which would set the mode back.
  kitSwitches.insertMode = c.insert;
  FieldRun run = RunField(console, c.initial, c.maxLength, c.mode, c.keys);
  EXPECT_EQ(run.text, c.text);
  EXPECT_EQ(run.p, c.p);
  EXPECT_EQ(run.shown, c.shown);
  // The whole list is compared, so a case with 0 refusals also proves that its keys made no sound.
  EXPECT_EQ(run.tones, std::vector<ToneRecord>(static_cast<size_t>(c.refusals), refusalTone));
  EXPECT_EQ(kitSwitches.insertMode, c.insert);  // none of the cases presses Ins
}

INSTANTIATE_TEST_SUITE_P(FieldEditor, FieldCaseTest, ::testing::ValuesIn(fieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// ---------------------------------------------------------------------------
// Insert mode and the cursor shape.

TEST_F(FieldEditorTest, InsTogglesModeAndCursorShapeWithinAField) {
  ASSERT_EQ(screen.cursorFirstLine, 5);
  // Off -> on: x is inserted before c; on -> off: y overwrites c.
  FieldRun run = RunField(*console, "abc", 5, Plain, {KeyIns, 'x', KeyIns, 'y'});
  // The cursor starts at 3, on 'c'. Ins and 'x' give "abxc" with the cursor at 4, still on 'c';
  // after the second Ins, 'y' replaces that 'c' and the cursor moves to 5.
  EXPECT_EQ(run.text, "abxy");
  EXPECT_EQ(run.p, 5);
  EXPECT_FALSE(kitSwitches.insertMode);
  EXPECT_EQ(screen.cursorFirstLine, overwriteCursor.firstLine);
  EXPECT_EQ(screen.cursorLastLine, overwriteCursor.lastLine);
}

TEST_F(FieldEditorTest, InsertModeAndShapeCarryOverToNextField) {
  // All four runs share one console and no set-up comes between them, so the mode and the shape
  // can only come from the run before.
  RunField(*console, "abc", 5, Plain, {KeyIns});
  EXPECT_TRUE(kitSwitches.insertMode);
  EXPECT_EQ(screen.cursorFirstLine, insertCursor.firstLine);
  EXPECT_EQ(screen.cursorLastLine, insertCursor.lastLine);

  // The next field inserts from its first key and keeps the block cursor.
  FieldRun next = RunField(*console, "abc", 5, Plain, {'x'});
  EXPECT_EQ(next.text, "abxc");
  EXPECT_EQ(screen.cursorFirstLine, insertCursor.firstLine);

  RunField(*console, "abc", 5, Plain, {KeyIns});
  EXPECT_FALSE(kitSwitches.insertMode);
  EXPECT_EQ(screen.cursorFirstLine, overwriteCursor.firstLine);
  EXPECT_EQ(screen.cursorLastLine, overwriteCursor.lastLine);
  FieldRun last = RunField(*console, "abc", 5, Plain, {'x'});
  EXPECT_EQ(last.text, "abx");
}

TEST_F(FieldEditorTest, EntrySetsNoCursorShape) {
  SetCursorShape(2, 3);
  // The mode is switched on directly, without the Ins key. Typing and moving must then leave the
  // shape 2 to 3 alone, since only a press of Ins may set one.
  kitSwitches.insertMode = true;
  RunField(*console, "abc", 5, Plain, {'x', KeyLeft});
  EXPECT_EQ(screen.cursorFirstLine, 2);
  EXPECT_EQ(screen.cursorLastLine, 3);
}

// ---------------------------------------------------------------------------
// What is on screen between keys. PollKey is asked once per key, after the
// redraw of the key before; the console records the screen then and scribbles
// over it, so each record proves a fresh redraw.

struct Snapshot {
  // The first 12 cells of the row: the insert state takes 11, and the twelfth shows whether
  // anything was written past it.
  std::string row25;
  std::string field;
  int p;
  int cursorRow;
  // What the caller's own string held at that moment; empty when the test gave no string to watch.
  std::string callerText;
};

class SnapshotConsole : public TestConsole {
 public:
  uint8_t maxLength = 0;
  // Not owned. The string has to outlive the edit, since it is read again at every key request.
  const String255* callerText = nullptr;
  std::vector<Snapshot> snapshots;

  // The order matters: the screen is recorded first, then spoiled, and only then is the key handed
  // over. Record 0 is therefore the opening draw and record i shows the effect of the first i
  // keys. What Enter does is in no record, as no key is asked for after it.
  bool PollKey(int timeoutMs, PcKey& key) override {
    snapshots.push_back(Snapshot{Cells(25, 1, 12), Cells(fieldRow, fieldColumn, maxLength), CursorPlace(fieldColumn),
                                 screen.cursorRow, callerText ? ToStdString(*callerText) : std::string()});
    FillRow(25, '?');
    for (int i = 0; i < maxLength; ++i) screen.cells[fieldRow - 1][fieldColumn - 1 + i].ch = '?';
    // If the editor failed to place the cursor again, the next record would show row 1 and a
    // position of 1 - 10 + 1 = -8.
    screen.cursorColumn = 1;
    screen.cursorRow = 1;
    return TestConsole::PollKey(timeoutMs, key);
  }
};

SnapshotConsole& UseSnapshotConsole(uint8_t maxLength, const String255* callerText) {
  // Called for its blank screen and cleared break request. It also installs the plain test
  // console, so the backend must be set to the snapshot console after it.
  UseTestConsole();
  static SnapshotConsole console;
  console = SnapshotConsole{};
  console.maxLength = maxLength;
  console.callerText = callerText;
  consoleBackend = &console;
  return console;
}

TEST_F(FieldEditorTest, RedrawAfterEveryKeyEvenIgnoredOnes) {
  String255 text = MakeShortString("abc");
  SnapshotConsole& snap = UseSnapshotConsole(5, &text);
  PressKeyCodes(snap, {KeyF1, KeyUp, 1, 'x', KeyLeft, KeyEnter});
  EditFieldText(fieldColumn, fieldRow, text, 5, Plain);
  // Stops the test on a wrong count, because the loop below uses the record's number as an index
  // into arrays of six.
  ASSERT_EQ(snap.snapshots.size(), 6u);
  // F1, Up and code 1 change nothing, so records 0 to 3 are alike. Record 4 follows 'x', which
  // replaced 'c' and moved the cursor to 4; record 5 follows Left, which took it back to 3.
  const char* fields[] = {"abc  ", "abc  ", "abc  ", "abc  ", "abx  ", "abx  "};
  const int places[] = {3, 3, 3, 3, 4, 3};
  for (size_t i = 0; i < snap.snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(snap.snapshots[i].field, fields[i]);
    EXPECT_EQ(snap.snapshots[i].p, places[i]);
    EXPECT_EQ(snap.snapshots[i].cursorRow, fieldRow);
    EXPECT_EQ(snap.snapshots[i].callerText, "abc") << "caller's text written before the end";
  }
  EXPECT_EQ(Text(text), "abx");
}

TEST_F(FieldEditorTest, ShowInsertStateWritesRow25AtEveryRedraw) {
  kitSwitches.showInsertState = true;
  SnapshotConsole& snap = UseSnapshotConsole(5, nullptr);
  PressKeyCodes(snap, {KeyIns, 'x', KeyIns, KeyF2, KeyEnter});
  String255 text = MakeShortString("ab");
  EditFieldText(fieldColumn, fieldRow, text, 5, Plain);
  ASSERT_EQ(snap.snapshots.size(), 5u);
  // "On" is followed by a blank to cover the last letter of "Off". The question mark in the
  // twelfth cell is the one PollKey left there, and it must still stand after a redraw.
  const char* states[] = {"Insert: Off?", "Insert: On ?", "Insert: On ?", "Insert: Off?", "Insert: Off?"};
  for (size_t i = 0; i < snap.snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(snap.snapshots[i].row25.substr(0, 11), std::string(states[i]).substr(0, 11));
    // Before the first key nothing has put question marks on row 25 yet, so the twelfth cell can
    // be checked only from the second record on.
    if (i > 0) {
      EXPECT_EQ(snap.snapshots[i].row25, states[i]) << "wrote past the insert state";
    }
    EXPECT_EQ(snap.snapshots[i].cursorRow, fieldRow) << "cursor left on row 25";
  }
  // The request for Enter filled row 25 with question marks, so finding the text here shows that
  // Enter is followed by a redraw too.
  EXPECT_EQ(Cells(25, 1, 11), "Insert: Off");
  EXPECT_EQ(Text(text), "axb");
}

TEST_F(FieldEditorTest, CallerTextUntouchedWhenEditingNeverEnds) {
  String255 text = MakeShortString("abc");
  PressKeyCodes(*console, {KeyTab, 'x', 'y'});
  // The script has no Enter, so the wait for a fourth key throws. By then the screen shows "xy",
  // yet the caller's string is still "abc": the editor works on a copy and stores it only when
  // editing ends.
  EXPECT_THROW(EditFieldText(fieldColumn, fieldRow, text, 5, Plain), KeyScriptExhausted);
  EXPECT_EQ(Text(text), "abc");
  EXPECT_EQ(Cells(fieldRow, fieldColumn, 5), "xy   ");
}

TEST_F(FieldEditorTest, DrawsInCurrentColoursAndSetsNone) {
  SetColors(14, 1);
  RunField(*console, "ab", 4, Plain, {KeyEnd, 'c'});
  // The background is in the upper four bits and the foreground in the lower: 1 and 14 make 0x1E.
  // The same value after the edit shows that the editor set no colours of its own.
  EXPECT_EQ(screen.attr, 0x1E);
  for (int column = fieldColumn; column < fieldColumn + 4; ++column) {
    EXPECT_EQ(CellAttr(screen, column, fieldRow), 0x1E);
  }
  // RunField's marks change characters only, so the cell after the field, column 14, still has the
  // attribute of the blank screen.
  EXPECT_EQ(CellAttr(screen, fieldColumn + 4, fieldRow), 0x07);
}

TEST_F(FieldEditorTest, TemplateEditsAShortString) {
  ShortString<3> conference{};
  Assign(conference, "12");
  // The cursor starts on the '2', which '7' replaces to give "17". The 'x' is refused with one
  // tone and leaves the cursor at 3, where '4' completes "174".
  PressKeyCodes(*console, {'7', 'x', '4', KeyEnter});
  EditField(fieldColumn, fieldRow, conference, 3, Numeric);
  EXPECT_EQ(Text(conference), "174");
  EXPECT_EQ(console->tones, std::vector<ToneRecord>{refusalTone});
}

// ---------------------------------------------------------------------------
// kitSwitches.autoFinish with a one-character field: editing ends after the first key
// that leaves exactly one character; the keys after it stay unread.

struct AutoFinishCase {
  const char* name;
  const char* initial;
  uint8_t mode;
  bool insert;
  std::vector<int> keys;
  // Counts the key that ends the edit. Most cases have a spare 'y' behind it, which would be read
  // if the editing went on.
  size_t keysRead;
  std::string text;
  int refusals;
};

// What counts is the length after a key, not whether the key did anything: with "a" in the field
// even F1 or a refused character ends the edit. In the long case ten keys leave the field empty
// and the 'x' after them is the eleventh read. Tab and Del empty a field that held one character,
// so those cases go on to the next key.
const AutoFinishCase autoFinishCases[] = {
    {"EmptyFirstCharEnds", "", Plain, Ovr, {'x', 'y'}, 1, "x", 0},
    {"EmptyInsertFirstCharEnds", "", Plain, Ins, {'x', 'y'}, 1, "x", 0},
    {"EmptyKeysThatLeaveItEmptyGoOn", "", Plain, Ovr,
     {KeyLeft, KeyRight, KeyHome, KeyEnd, KeyF1, 1, KeyTab, KeyDel, KeyBackspace, KeyEsc, 'x', 'y'}, 11, "x", 0},
    {"HeldOneLeftEnds", "a", Plain, Ovr, {KeyLeft, 'y'}, 1, "a", 0},
    {"HeldOneRightEnds", "a", Plain, Ovr, {KeyRight, 'y'}, 1, "a", 0},
    {"HeldOneHomeEnds", "a", Plain, Ovr, {KeyHome, 'y'}, 1, "a", 0},
    {"HeldOneEndEnds", "a", Plain, Ovr, {KeyEnd, 'y'}, 1, "a", 0},
    {"HeldOneInsEnds", "a", Plain, Ovr, {KeyIns, 'y'}, 1, "a", 0},
    {"HeldOneIgnoredKeyEnds", "a", Plain, Ovr, {KeyF1, 'y'}, 1, "a", 0},
    {"HeldOneControlCodeEnds", "a", Plain, Ovr, {1, 'y'}, 1, "a", 0},
    {"HeldOneBackspaceAtFirstCellEnds", "a", Plain, Ovr, {KeyBackspace, 'y'}, 1, "a", 0},
    {"HeldOneEscEnds", "a", Plain, Ovr, {KeyEsc, 'y'}, 1, "a", 0},
    {"HeldOneOverwriteEnds", "a", Plain, Ovr, {'b', 'y'}, 1, "b", 0},
    {"HeldOneInsertEnds", "a", Plain, Ins, {'b', 'y'}, 1, "b", 0},
    {"HeldOneRefusedCharEnds", "5", Numeric, Ovr, {'x', 'y'}, 1, "5", 1},
    {"HeldOneTabGoesOn", "a", Plain, Ovr, {KeyTab, 'z', 'y'}, 2, "z", 0},
    {"HeldOneDelGoesOn", "a", Plain, Ovr, {KeyDel, 'z', 'y'}, 2, "z", 0},
    {"HeldOneTabThenEscEnds", "a", Plain, Ovr, {KeyTab, KeyLeft, KeyEsc, 'y'}, 3, "a", 0},
    {"NumericRefusalsGoOn", "", Numeric, Ovr, {'x', 'y', '3', '4'}, 3, "3", 2},
    {"UpperEndsWithCapital", "", Upper, Ovr, {'q', 'y'}, 1, "Q", 0},
};

void PrintTo(const AutoFinishCase& c, std::ostream* out) { *out << c.name; }

class AutoFinishTest : public ::testing::TestWithParam<AutoFinishCase> {
 protected:
  // Besides the switches set by the test itself, the case that presses Ins leaves the insert mode
  // changed.
  void TearDown() override { InitConsoleKit(); }
};

TEST_P(AutoFinishTest, EndsAfterTheKeyThatLeavesOneCharacter) {
  const AutoFinishCase& c = GetParam();
  TestConsole& console = UseTestConsole();
  InitConsoleKit();
  kitSwitches.autoFinish = true;
  kitSwitches.insertMode = c.insert;
  for (int key : c.keys) PressKeyCode(console, key);
  String255 text = MakeShortString(c.initial);
  // No Enter is scripted. An edit that failed to finish by itself would read the remaining keys
  // and then throw KeyScriptExhausted.
  EditFieldText(fieldColumn, fieldRow, text, 1, c.mode);
  EXPECT_EQ(console.nextKey, c.keysRead);
  EXPECT_EQ(ToStdString(text), c.text);
  EXPECT_EQ(console.tones, std::vector<ToneRecord>(static_cast<size_t>(c.refusals), refusalTone));
  EXPECT_EQ(Cells(fieldRow, fieldColumn, 1), c.mode == Plain || c.mode == Upper || c.mode == Numeric ? c.text : " ");
}

INSTANTIATE_TEST_SUITE_P(FieldEditor, AutoFinishTest, ::testing::ValuesIn(autoFinishCases),
                         [](const ::testing::TestParamInfo<AutoFinishCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST_F(FieldEditorTest, AutoFinishStillWaitsForAKey) {
  kitSwitches.autoFinish = true;
  String255 text = MakeShortString("a");
  // The text has one character already, but the length is looked at only after a key. With an
  // empty script the first request throws, which proves that a key was asked for.
  EXPECT_THROW(EditFieldText(fieldColumn, fieldRow, text, 1, Plain), KeyScriptExhausted);
  EXPECT_EQ(Text(text), "a");
}

TEST_F(FieldEditorTest, AutoFinishOnlyForOneCharacterFields) {
  kitSwitches.autoFinish = true;
  String255 text = MakeShortString("");
  // After 'x' the text has exactly one character, yet 'y' is still read, because the field has
  // room for two. Without Enter the edit then ends by the exception and the caller's string stays
  // empty.
  PressKeyCodes(*console, {'x', 'y', KeyLeft});
  EXPECT_THROW(EditFieldText(fieldColumn, fieldRow, text, 2, Plain), KeyScriptExhausted);
  EXPECT_EQ(Text(text), "");
  EXPECT_EQ(Cells(fieldRow, fieldColumn, 2), "xy");
}

TEST_F(FieldEditorTest, AutoFinishOffOneCharacterFieldWaitsForEnter) {
  String255 text = MakeShortString("");
  // The same keys with autoFinish on would end the edit at 'x'; here Left is read as well and the
  // next request throws.
  PressKeyCodes(*console, {'x', KeyLeft});
  EXPECT_THROW(EditFieldText(fieldColumn, fieldRow, text, 1, Plain), KeyScriptExhausted);
  EXPECT_EQ(Text(text), "");
}

// ---------------------------------------------------------------------------
// Invariants over every short key sequence.

const int alphabet[] = {'a', 'b', KeyBackspace, KeyDel, KeyLeft, KeyRight, KeyHome, KeyEnd, KeyIns, KeyTab, KeyEsc};
const char initialLetters[] = "wxyz";  // unlike the typed letters, so Esc is seen

struct InvariantWalk {
  uint8_t maxLength;
  std::string initial;
  long steps = 0;
  long failures = 0;

  void Fail(const std::string& path, const std::string& what) {
    // All failures are counted but only the first ten are printed, since one broken rule could
    // fail at a great many of the steps.
    if (++failures <= 10) ADD_FAILURE() << "max " << int(maxLength) << " initial \"" << initial << "\" keys " << path
                                        << ": " << what;
  }

  void Check(const FieldEditState& before, const FieldEditState& after, const FieldKeyEffects& effects, int key,
             const std::string& path) {
    int length = after.text.length;
    int oldLength = before.text.length;
    // Position maxLength + 1 is allowed: it is the cell to the right of a full field, where End
    // puts the cursor.
    if (after.p < 1 || after.p > maxLength + 1) Fail(path, "p out of the field: " + std::to_string(after.p));
    if (after.p > length + 1) Fail(path, "p past the text end");
    if (length > maxLength) Fail(path, "text longer than the field");
    if (after.done) Fail(path, "done without Enter");
    // The saved text is what Esc brings back, so no key may change it, Esc itself included.
    if (Text(after.saved) != initial) Fail(path, "saved text changed");
    if (effects.refused) Fail(path, "Plain refused a character");
    if (effects.toggleInsert != (key == KeyIns)) Fail(path, "insert toggled by the wrong key");
    if (effects.blank != (key == KeyTab || key == KeyEsc)) Fail(path, "blanked by the wrong key");
    // Tab and Esc report how many characters the old text had: Tab on "wxy" must give 3, although
    // the new text is empty.
    if (effects.blank && effects.blankCount != oldLength) Fail(path, "blanked a different count");
    bool moves = key == KeyLeft || key == KeyRight || key == KeyHome || key == KeyEnd || key == KeyIns;
    if (moves && Text(after.text) != Text(before.text)) Fail(path, "a movement key changed the text");
    if (key == KeyIns && after.p != before.p) Fail(path, "Ins moved the cursor");
    if (key == KeyHome && after.p != 1) Fail(path, "Home");
    if (key == KeyEnd && after.p != length + 1) Fail(path, "End");
    if (key == KeyTab && (length != 0 || after.p != 1)) Fail(path, "Tab");
    // Esc puts the cursor where editing started: on the last character, or on cell 1 when the
    // initial text is empty.
    if (key == KeyEsc && (Text(after.text) != initial || after.p != std::max<int>(length, 1))) Fail(path, "Esc");
    // An unchanged length is allowed, as for Backspace on the first cell or Del after a full
    // field.
    if ((key == KeyBackspace || key == KeyDel) && (length > oldLength || length < oldLength - 1))
      Fail(path, "a delete key changed the length by more than one");
    // The length stays the same when a character is overwritten or the field is full, and grows by
    // one otherwise.
    if ((key == 'a' || key == 'b') && (length < oldLength || length > oldLength + 1))
      Fail(path, "a typed character changed the length wrongly");
  }

  void Walk(const FieldEditState& state, bool insert, int depth, const std::string& path) {
    if (depth == 0) return;
    for (int key : alphabet) {
      // Each key is tried on its own copy, so all eleven branches start from the same state.
      FieldEditState next = state;
      FieldKeyEffects effects = ApplyFieldKey(next, static_cast<KeyCode>(key), insert);
      ++steps;
      std::string keyPath = path + KeyName(key);
      Check(state, next, effects, key, keyPath);
      // In insert mode the text grows by one until the field is full and then keeps its length:
      // with maxLength 3, a text of 2 goes to 3 and a text of 3 stays at 3. This is tested here
      // because Check is not told the mode.
      if ((key == 'a' || key == 'b') && insert &&
          next.text.length != std::min<int>(state.text.length + 1, maxLength))
        Fail(keyPath, "insert did not grow the text up to the field");
      // ApplyFieldKey only reports that Ins was pressed. The mode belongs to the caller, so the
      // walk flips it for the keys below this one and leaves it alone for the other branches.
      Walk(next, effects.toggleInsert ? !insert : insert, depth - 1, keyPath);
    }
  }

  static std::string KeyName(int key) {
    switch (key) {
      case KeyBackspace: return "<BS>";
      case KeyDel: return "<Del>";
      case KeyLeft: return "<Left>";
      case KeyRight: return "<Right>";
      case KeyHome: return "<Home>";
      case KeyEnd: return "<End>";
      case KeyIns: return "<Ins>";
      case KeyTab: return "<Tab>";
      case KeyEsc: return "<Esc>";
      // Meant for the letters 'a' and 'b'. An extended key added to the alphabet needs a case of
      // its own, because its negative code would not give a readable character.
      default: return std::string(1, static_cast<char>(key));
    }
  }
};

TEST(FieldEditorInvariants, EverySequenceOfFiveKeysKeepsCursorAndLengthInTheField) {
  long steps = 0;
  for (int maxLength = 1; maxLength <= 4; ++maxLength) {
    for (int initialLength = 0; initialLength <= maxLength; ++initialLength) {
      for (bool insert : {false, true}) {
        // Takes the first initialLength letters, so a length of 2 gives "wx".
        InvariantWalk walk{static_cast<uint8_t>(maxLength), std::string(initialLetters, initialLength)};
        FieldEditState start = StartFieldEdit(MakeShortString(walk.initial), walk.maxLength, Plain);
        if (start.p != std::max(initialLength, 1)) ADD_FAILURE() << "start p for \"" << walk.initial << "\"";
        walk.Walk(start, insert, 5, insert ? "[ins]" : "[ovr]");
        EXPECT_EQ(walk.failures, 0);
        steps += walk.steps;
      }
    }
  }
  // One walk makes 11 + 121 + 1331 + 14641 + 161051 = 177155 steps. There are 14 pairs of field
  // and initial length, each walked in both modes, which makes 28 walks and 4960340 steps. A walk
  // cut short by a level would stay far below the limit.
  EXPECT_GT(steps, 4000000);
}

TEST(FieldEditorInvariants, LongestFieldCursorDoesNotWrap) {
  FieldEditState state = StartFieldEdit(MakeShortString(std::string(254, 'a')), 254, Plain);
  EXPECT_EQ(state.p, 254);
  // End goes to 254 + 1 = 255, the highest number a byte can hold, so a further step to the right
  // is where a cursor kept in a byte would wrap to 0.
  ApplyFieldKey(state, KeyEnd, false);
  EXPECT_EQ(state.p, 255);
  ApplyFieldKey(state, 'x', false);
  EXPECT_EQ(state.p, 255);
  // The overwrite before this was lost because the field is full. The insert drops the first 'a'
  // and adds 'x' at the end, which is index 253 as chars counts from 0.
  ApplyFieldKey(state, 'x', true);
  EXPECT_EQ(state.p, 255);
  EXPECT_EQ(state.text.length, 254);
  EXPECT_EQ(state.text.chars[253], 'x');
  ApplyFieldKey(state, KeyRight, false);
  ApplyFieldKey(state, KeyDel, false);
  EXPECT_EQ(state.p, 255);
  EXPECT_EQ(state.text.length, 254);
}

// The same invariants seen from outside, on the screen, through the whole
// editor: random sequences with seeds, checked at every key.
TEST(FieldEditorInvariants, RandomSequencesSeenOnScreen) {
  // The seed is fixed and the numbers are used directly with a remainder, so each run tries the
  // same sequences and a failure can be repeated.
  std::mt19937 random(20240604);
  for (int round = 0; round < 1500; ++round) {
    for (int maxLength = 1; maxLength <= 4; ++maxLength) {
      int initialLength = static_cast<int>(random() % static_cast<unsigned>(maxLength + 1));
      std::string initial(initialLetters, static_cast<size_t>(initialLength));
      String255 text = MakeShortString(initial);
      SnapshotConsole& snap = UseSnapshotConsole(static_cast<uint8_t>(maxLength), &text);
      // The round before may have left insert mode on through Ins, so the kit is set up again
      // before the mode is drawn.
      InitConsoleKit();
      kitSwitches.insertMode = random() % 2 == 0;
      int count = 1 + static_cast<int>(random() % 12);
      std::string path;
      for (int i = 0; i < count; ++i) {
        int key = alphabet[random() % std::size(alphabet)];
        PressKeyCode(snap, key);
        path += InvariantWalk::KeyName(key);
      }
      PressKeyCode(snap, KeyEnter);
      FillRow(fieldRow, '#');
      EditFieldText(fieldColumn, fieldRow, text, static_cast<uint8_t>(maxLength), Plain);
      // One record for each of the count keys and one for Enter. A different number would mean
      // that the editor ended early or asked more than once for a key.
      ASSERT_EQ(snap.snapshots.size(), static_cast<size_t>(count + 1));
      for (const Snapshot& s : snap.snapshots) {
        // None of the typed or initial letters is a blank, so the first blank in the field marks
        // the end of the text; a field without one is full.
        size_t length = s.field.find(' ');
        if (length == std::string::npos) length = s.field.size();
        SCOPED_TRACE("max " + std::to_string(maxLength) + " initial \"" + initial + "\" keys " + path);
        ASSERT_EQ(s.field.find_first_not_of(' ', length), std::string::npos) << "field " << s.field;
        ASSERT_GE(s.p, 1);
        ASSERT_LE(s.p, maxLength + 1);
        ASSERT_LE(s.p, static_cast<int>(length) + 1);
        ASSERT_EQ(s.cursorRow, fieldRow);
        ASSERT_EQ(s.callerText, initial);
      }
      // The last record was taken when Enter was asked for, so the text it shows is what the
      // caller must receive. In a full field find returns npos and the whole field is compared.
      std::string last = snap.snapshots.back().field;
      ASSERT_EQ(ToStdString(text), last.substr(0, last.find(' ')));
      ASSERT_EQ(CellChar(screen, fieldColumn + maxLength, fieldRow), '#');
    }
  }
  // This test has no fixture to clean up after it, and the last round may have left insert mode
  // on.
  InitConsoleKit();
}

}  // namespace
