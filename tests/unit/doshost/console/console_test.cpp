// The PC text screen as the console operations keep it, and Ctrl-Break.
#include <gtest/gtest.h>

#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/screen_rows.h"
#include "doshost/console/screen_model.h"
#include "tests/support/test_console.h"
#include "doshost/process/ending_signals.h"

namespace {



class Console : public ::testing::Test {
 protected:
  TestConsole* console = nullptr;
  void SetUp() override {
    console = &UseTestConsole();
    SetColors(7, 0);
    ConsoleClear();
  }
  void TearDown() override { SetExitHandler(nullptr); }
};

TEST_F(Console, WriteMovesOnAndWrapsAfterColumn80) {
  ConsoleMoveTo(78, 3);
  ConsoleWrite("abcd");
  EXPECT_EQ(RowText(3, 78, 80), "abc");
  EXPECT_EQ(CellChar(screen, 1, 4), 'd');
  EXPECT_EQ(screen.cursorColumn, 2);
  EXPECT_EQ(screen.cursorRow, 4);
}

TEST_F(Console, GoingBelowRow25ScrollsUpOneRow) {
  ConsoleMoveTo(1, 1);
  ConsoleWrite("top");
  ConsoleMoveTo(1, 2);
  ConsoleWrite("second");
  ConsoleMoveTo(80, 25);
  SetColors(14, 1);
  ConsoleWrite("xy");
  EXPECT_EQ(RowText(1, 1, 6), "second");  // row 1 scrolled away
  EXPECT_EQ(CellChar(screen, 80, 24), 'x');
  EXPECT_EQ(CellChar(screen, 1, 25), 'y');
  EXPECT_EQ(CellAttr(screen, 40, 25), 0x1E);  // the new row takes the current colours
  ConsoleMoveTo(5, 25);
  ConsoleNewLine();
  EXPECT_EQ(CellChar(screen, 80, 23), 'x');
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(screen.cursorRow, 25);
  // A line feed byte at row 25 scrolls the same way and keeps the column.
  ConsoleMoveTo(7, 25);
  ConsoleWrite("\nz");
  EXPECT_EQ(CellChar(screen, 80, 22), 'x');
  EXPECT_EQ(CellChar(screen, 7, 25), 'z');
  EXPECT_EQ(screen.cursorColumn, 8);
  EXPECT_EQ(screen.cursorRow, 25);
}

TEST_F(Console, ControlBytesActAndOtherBytesAreGlyphs) {
  ConsoleMoveTo(1, 5);
  ConsoleWrite(std::string("ab\x08" "c\x07\rZ\nq\x00\x1b\xfd", 12));
  EXPECT_EQ(RowText(5, 1, 2), "Zc");       // backspace, then CR to column 1
  EXPECT_EQ(CellChar(screen, 2, 6), 'q');  // LF keeps the column
  EXPECT_EQ(CellChar(screen, 3, 6), 0x00);
  EXPECT_EQ(CellChar(screen, 4, 6), 0x1B);
  EXPECT_EQ(CellChar(screen, 5, 6), 0xFD);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{896, 484}}));  // the bell, drawn nowhere
  ConsoleMoveTo(1, 7);
  ConsoleWrite("\x08\x08x");  // never left of column 1
  EXPECT_EQ(CellChar(screen, 1, 7), 'x');
}

// Keys that find the PC's keyboard buffer full are refused with one tone
// a burst: none when they came during a tone, one at once after a plain
// wait; keys refused during that tone get none.
TEST_F(Console, KeysRefusedByAFullBufferSoundOneToneABurst) {
  constexpr ToneRecord refused{1760, 62};
  struct Case {
    const char* name;
    bool duringTone;
    std::vector<unsigned> refusedDuringWaits;
    std::vector<ToneRecord> tones;
  } cases[] = {
      {"NoneRefused", true, {0}, {{500, 200}}},
      {"ThreeDuringATone", true, {3}, {{500, 200}}},
      {"TwoDuringAPlainWait", false, {2}, {refused}},
      {"OneMoreDuringItsTone", false, {2, 1, 0, 0}, {refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console = &UseTestConsole();
    console->refusedDuringWaits = c.refusedDuringWaits;
    if (c.duringTone) {
      SpeakerTone(500);
      WaitMilliseconds(200);
      EXPECT_EQ(console->tones, std::vector<ToneRecord>{}) << "not before the tone stops";
      SpeakerOff();
    } else {
      WaitMilliseconds(200);
    }
    EXPECT_EQ(console->tones, c.tones);
    EXPECT_EQ(console->TakeRefusedKeys(), 0u);
  }
}

TEST_F(Console, MoveOffTheScreenLeavesTheCursor) {
  ConsoleMoveTo(10, 10);
  for (auto [column, row] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}}) {
    ConsoleMoveTo(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
    EXPECT_EQ(screen.cursorColumn, 10);
    EXPECT_EQ(screen.cursorRow, 10);
  }
}

TEST_F(Console, ClearFillsWithBlanksInTheCurrentColoursAndHomesTheCursor) {
  ConsoleMoveTo(3, 3);
  ConsoleWrite("text");
  SetColors(11, 4);
  ConsoleClear();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(CellChar(screen, column, row), ' ');
      ASSERT_EQ(CellAttr(screen, column, row), 0x4B);
    }
  }
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(screen.cursorRow, 1);
}

TEST_F(Console, CtrlBreakAtTheNextWriteDropsKeysWritesCaretCAndEndsWith255) {
  TypeText(*console, "abc");
  EXPECT_TRUE(ConsoleKeyWaiting());  // one key taken into the buffer
  ConsoleMoveTo(1, 12);
  breakRequested = 1;
  EXPECT_EQ(EndCode([] { ConsoleWrite("never shown"); }), 255) << "-1: the write went on";
  EXPECT_EQ(RowText(12, 1, 3), "^C ");
  EXPECT_EQ(screen.cursorRow, 13);
  EXPECT_EQ(screen.cursorColumn, 1);
  breakRequested = 0;
  EXPECT_EQ(ConsoleReadChar(), 'b') << "the key in the buffer was dropped";
}

TEST_F(Console, CtrlBreakKeyEndsAtTheKeyRead) {
  console->keys.push_back(PcKey{0, 0, true});
  TypeText(*console, "x");
  ConsoleMoveTo(1, 3);
  EXPECT_EQ(EndCode([] { ReadKeyCode(); }), 255) << "-1: the key read went on";
  EXPECT_EQ(RowText(3, 1, 2), "^C");
}

}  // namespace
