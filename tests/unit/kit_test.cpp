/*
 * Checks the console kit's text builders, length-prefixed strings, key codes, colours, start-up
 * state and tones. Tests that touch the console call UseTestConsole first; keys are queued on the
 * console it returns, and its record of tones is read back, while colours and cursor shape are
 * read from the shared screen.
 */
#include <gtest/gtest.h>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/console/screen_model.h"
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
  // The characters just outside the letter ranges, such as ` before a and { after z, must stay as
  // they are.
  EXPECT_EQ(Text(UpperCase("az{`@AZ09")), "AZ{`@AZ09");
}

TEST(ShortStrings, AssignKeepsFirstCharactersAndBytesBehind) {
  ShortString<5> s{};
  Assign(s, "abcdefgh");
  EXPECT_EQ(Text(s), "abcde");
  Assign(s, "xy");
  EXPECT_EQ(Text(s), "xy");
  EXPECT_EQ(s.chars[2], 'c');  // old text stays behind the length byte
  // 300 characters are cut to 255: the 200 a's and the first 55 b's, so index 254 holds a b.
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
  // Read by character, an extended key comes in two parts, 0 and then the scan code; ReadKeyCode
  // above joined them into one negative number.
  EXPECT_EQ(ConsoleReadChar(), 0);
  EXPECT_TRUE(ConsoleKeyWaiting());  // the second half of an extended key
  EXPECT_EQ(ConsoleReadChar(), 113);
}

TEST(Colours, SetColorsAndBlink) {
  UseTestConsole();
  SetColors(15, 0);
  EXPECT_EQ(screen.attr, 0x0F);
  // 9 & 7 is 1, which lands in the high half: 0x10 | 14 = 0x1E.
  SetColors(14, 9);  // background keeps its low three bits
  EXPECT_EQ(screen.attr, 0x1E);
  // The 16 turns into the blink bit 0x80, and the background 1 set before stays.
  ConsoleSetForeground(16 + 4);
  EXPECT_EQ(screen.attr, 0x80 | 0x10 | 4);
  ConsoleSetBackground(2);  // text colour and blink stay
  EXPECT_EQ(screen.attr, 0x80 | 0x20 | 4);
}

TEST(KitStartUp, SwitchesOffAndOverwriteCursor) {
  UseTestConsole();
  // Everything is first set to the opposite of what start-up must leave, so that a value it does
  // not touch fails the test.
  autoFinish = showInsertState = insertMode = true;
  SetCursorShape(0, 7);
  InitConsoleKit();
  EXPECT_FALSE(autoFinish);
  EXPECT_FALSE(showInsertState);
  EXPECT_FALSE(insertMode);
  EXPECT_EQ(screen.cursorFirstLine, 5);
  EXPECT_EQ(screen.cursorLastLine, 7);
}

TEST(Tones, RecordedWithFrequencyAndLength) {
  TestConsole& console = UseTestConsole();
  Beep(500, 500);
  Beep(300, 50);
  ASSERT_EQ(console.tones.size(), 2u);
  EXPECT_EQ(console.tones[0], (ToneRecord{500, 500}));
  EXPECT_EQ(console.tones[1], (ToneRecord{300, 50}));
}
