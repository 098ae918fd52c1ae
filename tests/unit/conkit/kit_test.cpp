#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conkit/console.h"
#include "conkit/field_editor.h"
#include "conkit/kit.h"
#include "doshost/console/screen_model.h"
#include "tests/support/screen_rows.h"
#include "tests/support/test_console.h"

TEST(TextBuilders, ReplicateAndSpaces) {
  EXPECT_EQ(Replicate('-', 0).length, 0);
  EXPECT_EQ(Text(Replicate('-', 79)), std::string(79, '-'));
  EXPECT_EQ(Text(Spaces(255)), std::string(255, ' '));
  EXPECT_EQ(Spaces(0).length, 0);
}

TEST(TextBuilders, UpperCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(Text(UpperCase("c:\\data\\zv2.cfg")), "C:\\DATA\\ZV2.CFG");
  EXPECT_EQ(Text(UpperCase("\x82t\xe9")), "\x82T\xe9");
  EXPECT_EQ(UpperCase("").length, 0);
  EXPECT_EQ(Text(UpperCase("az{`@AZ09")), "AZ{`@AZ09");
}

TEST(ShortStrings, AssignKeepsFirstCharactersAndBytesBehind) {
  ShortString<5> s{};
  Assign(s, "abcdefgh");
  EXPECT_EQ(Text(s), "abcde");
  Assign(s, "xy");
  EXPECT_EQ(Text(s), "xy");
  EXPECT_EQ(s.chars[2], 'c');  // old text stays behind the length byte
  String255 joined = Join(std::string(200, 'a'), std::string(100, 'b'));
  EXPECT_EQ(joined.length, 255);
  EXPECT_EQ(joined.chars[254], 'b');
  s.length = 200;  // a damaged length byte is read as the maximum
  EXPECT_EQ(TextLength(s), 5u);
}

TEST(KeyCodes, ExtendedKeysAreNegatedScanCodes) {
  TestConsole& console = UseTestConsole();
  TypeText(console, "a\r");
  PressExtended(console, 59);
  PressExtended(console, 75);
  PressExtended(console, 113);
  EXPECT_EQ(ReadKeyCode(), 97);
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_EQ(ReadKeyCode(), -59);
  EXPECT_EQ(ReadKeyCode(), -75);
  EXPECT_TRUE(ConsoleKeyWaiting());
  EXPECT_EQ(ConsoleReadChar(), 0);
  EXPECT_TRUE(ConsoleKeyWaiting());  // the second half of an extended key
  EXPECT_EQ(ConsoleReadChar(), 113);
}

TEST(Colours, SetColorsAndBlink) {
  UseTestConsole();
  SetColors(15, 0);
  EXPECT_EQ(screen.attr, 0x0F);
  SetColors(14, 9);  // background keeps its low three bits
  EXPECT_EQ(screen.attr, 0x1E);
  ConsoleSetForeground(16 + 4);
  EXPECT_EQ(screen.attr, 0x80 | 0x10 | 4);
  ConsoleSetBackground(2);  // text colour and blink stay
  EXPECT_EQ(screen.attr, 0x80 | 0x20 | 4);
}

// Whatever a run left switched on, a fresh start edits a field as the kit
// begins: overwriting, ending only at Enter, row 25 untouched, with the
// underline cursor.
struct StartUpCase {
  const char* name;
  bool autoFinishBefore, showInsertStateBefore, insertModeBefore;
};
const StartUpCase startUpCases[] = {
    {"nothing on", false, false, false},
    {"insert mode on", false, false, true},
    {"auto finish on", true, false, false},
    {"insert state shown", false, true, false},
    {"all on", true, true, true},
};

TEST(KitStartUp, EditsAFieldAsAtTheStartWhateverWasOn) {
  for (const StartUpCase& c : startUpCases) {
    SCOPED_TRACE(c.name);
    TestConsole& console = UseTestConsole();
    kitSwitches.autoFinish = c.autoFinishBefore;
    kitSwitches.showInsertState = c.showInsertStateBefore;
    kitSwitches.insertMode = c.insertModeBefore;
    SetCursorShape(0, 7);
    InitConsoleKit();
    EXPECT_EQ(screen.cursorFirstLine, 5);
    EXPECT_EQ(screen.cursorLastLine, 7);

    // A one-character field: "x" overwrites the "a"; without auto finish the
    // "y" beyond the end is refused and Enter ends the edit.
    String255 one = MakeShortString("a");
    TypeText(console, "xy\r");
    EditFieldText(10, 5, one, 1, Plain);
    EXPECT_EQ(Text(one), "x");
    EXPECT_FALSE(ConsoleKeyWaiting()) << "the edit ended before Enter";

    // A longer field, the cursor on its last character: typing overwrites
    // it instead of inserting ("abXc").
    String255 word = MakeShortString("abc");
    TypeText(console, "X\r");
    EditFieldText(10, 5, word, 5, Plain);
    EXPECT_EQ(Text(word), "abX");
    EXPECT_EQ(RowText(25), std::string(screenColumns, ' ')) << "the insert state was shown";
  }
  InitConsoleKit();
}

// Each beep sounds once, as long as asked, and the screen is shown before
// the wait; a silent wait after it adds no tone and lengthens none.
struct BeepCase {
  const char* name;
  std::vector<ToneRecord> beeps;
};
const BeepCase beepCases[] = {
    {"one", {{500, 500}}},
    {"two alike", {{300, 50}, {300, 50}}},
    {"high then low", {{1000, 20}, {200, 300}}},
    {"no length", {{440, 0}}},
};

TEST(Tones, EachBeepSoundsOnceForItsLength) {
  for (const BeepCase& c : beepCases) {
    SCOPED_TRACE(c.name);
    TestConsole& console = UseTestConsole();
    for (const ToneRecord& beep : c.beeps) {
      int presentsBefore = console.presents;
      Beep(static_cast<uint16_t>(beep.hertz), static_cast<uint16_t>(beep.milliseconds));
      EXPECT_GT(console.presents, presentsBefore) << "the screen was not shown before the tone";
      WaitMilliseconds(100);
    }
    EXPECT_EQ(console.tones, c.beeps);
  }
}
