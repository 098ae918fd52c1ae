// The terminals and window sizes people really have: ZVCONFIG and termcheck
// (tests/tools) under each terminal type, at 80x24 and smaller, with keys
// typed ahead, Ctrl-C behind them, the C locale, and the Esc-digit keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tmux_harness.h"

namespace {

const std::string zvconfig = std::string(BIN_DIR) + "/zvconfig";
const std::string termcheck = std::string(BIN_DIR) + "/termcheck";

TmuxTerminal::Options Sized(const std::string& term, int width = 80, int height = 25) {
  TmuxTerminal::Options options;
  options.term = term;
  options.width = width;
  options.height = height;
  return options;
}

std::string ZvconfigIn(const TmuxTerminal& t) { return TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(t.Dir()); }

std::string KeyLine(int n, int code) {
  std::string number = std::to_string(n);
  return "#" + number + " " + std::to_string(code);
}

// ---------------------------------------------------------------------------
// Every terminal type

struct TerminalType {
  const char* name;
  const char* term;
};

const TerminalType terminalTypes[] = {
    {"xterm_256color", "xterm-256color"}, {"tmux_256color", "tmux-256color"}, {"screen", "screen"},
    {"linux", "linux"},                   {"vt100", "vt100"},                 {"rxvt_unicode", "rxvt-unicode"},
    {"unknown", "zv-no-such-terminal"},
};

void PrintTo(const TerminalType& t, std::ostream* os) { *os << t.term; }

class UnderTerminal : public ::testing::TestWithParam<TerminalType> {};

// The screen as the editor draws it, the Esc-digit keys, and every trace of
// the editor gone at the end (padding would show as "$<5>" text).
TEST_P(UnderTerminal, TheEditorDrawsWorksAndLeavesNoTrace) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(ZvconfigIn(t), Sized(GetParam().term, 80, 24)));
  ASSERT_TRUE(t.WaitForText("[Alt-F10] Quit/no save.")) << t.Screen();
  std::vector<std::string> lines = t.ScreenLines();
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[0].rfind("Zelvane Configuration 2.00", 0), 0u) << t.Screen();
  EXPECT_EQ(lines[4], "[F1]            To: ALL");
  EXPECT_EQ(lines[15], "Record   1 of   1");
  EXPECT_EQ(t.Screen().find("$<"), std::string::npos) << t.Screen();
  // Esc 9 is F9; Esc Esc 0 is Alt-F10, which asks the quit question.
  t.SendKeys({"Escape"});
  t.SendKeys({"9"});
  ASSERT_TRUE(t.WaitForText("DELETED")) << t.Screen();
  t.SendKeys({"Escape"});
  t.SendKeys({"Escape"});
  t.SendKeys({"0"});
  ASSERT_TRUE(t.WaitForText("Save changes or Abort?")) << t.Screen();
  t.SendKeys({"a"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
  EXPECT_EQ(t.PaneFormat("#{alternate_on}"), "0");
  EXPECT_EQ(t.Screen().find("Zelvane"), std::string::npos) << "the editor's screen stayed:\n" << t.Screen();
  EXPECT_EQ(t.TerminalOutput().find("$<"), std::string::npos);
}

// F10 as the function key itself, where the terminal has one.
TEST_P(UnderTerminal, FunctionKeysDecode) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), Sized(GetParam().term)));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  int n = 0;
  for (auto [key, code] : std::vector<std::pair<const char*, int>>{{"F1", -59}, {"F4", -62}, {"Left", -75},
                                                                    {"Home", -71}, {"DC", -83}, {"IC", -82}}) {
    t.SendKeys({key});
    ASSERT_TRUE(t.WaitForText(KeyLine(++n, code))) << key << "\n" << t.Screen();
  }
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

std::string TypeName(const ::testing::TestParamInfo<TerminalType>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Types, UnderTerminal, ::testing::ValuesIn(terminalTypes), TypeName);

TEST(DumbTerminal, SaysWhatIsMissingAndNamesTheType) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(ZvconfigIn(t), Sized("dumb")));
  EXPECT_EQ(t.WaitForExit(), 1);
  std::string err = t.Stderr();
  EXPECT_NE(err.find("move its cursor"), std::string::npos) << err;
  EXPECT_NE(err.find("TERM=dumb"), std::string::npos) << err;
  EXPECT_EQ(err.find("needs a terminal to run in"), std::string::npos) << err;
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

// An unknown TERM is taken as ANSI with the keypad in application mode; st's
// Del and Ins in cursor mode are known all the same, and a mouse report
// left on by another program types nothing.
TEST(UnknownTerminal, KeypadModeStKeysAndMouseReports) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), Sized("st-zv-unknown")));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  EXPECT_NE(t.TerminalOutput().find("\x1b[?1h\x1b="), std::string::npos) << "keypad on";
  t.SendText("\x1b[P");
  ASSERT_TRUE(t.WaitForText(KeyLine(1, -83))) << t.Screen();
  t.SendText("\x1b[4h");
  ASSERT_TRUE(t.WaitForText(KeyLine(2, -82))) << t.Screen();
  t.SendText("\x1b[M !!\x1b[M#!!\x1b[<0;3;4M");
  t.SendKeys({"a"});
  ASSERT_TRUE(t.WaitForText(KeyLine(3, 'a'))) << t.Screen();
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.Stdout(), "ended by -68 after 4 keys\n");
}

// ---------------------------------------------------------------------------
// Window sizes

TEST(WindowSize, EightyByTwentyFourIsEnoughAfterAResizeToo) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(ZvconfigIn(t), Sized("tmux-256color", 100, 30)));
  ASSERT_TRUE(t.WaitForText("[Alt-F10] Quit/no save.")) << t.Screen();
  ASSERT_TRUE(t.Resize(80, 24));
  t.SendKeys({"F9"});
  ASSERT_TRUE(t.WaitForText("DELETED")) << t.Screen();
  EXPECT_EQ(t.Screen().find("too small"), std::string::npos) << t.Screen();
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// Started in a window too small, the notice shows at once; keys typed at it
// are dropped (F10 would save unseen); the screen comes with the room.
TEST(WindowSize, StartedTooSmallShowsTheNoticeAndDropsKeys) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(ZvconfigIn(t), Sized("tmux-256color", 70, 20)));
  ASSERT_TRUE(t.WaitForText("Terminal too small:")) << t.Screen();
  EXPECT_TRUE(t.WaitForText("70x20 given.")) << t.Screen();
  t.SendKeys({"F9"});
  t.SendKeys({"F10"});
  ASSERT_TRUE(t.Resize(80, 24));
  ASSERT_TRUE(t.WaitForText("[Alt-F10] Quit/no save.")) << t.Screen();
  EXPECT_FALSE(t.Exited());
  EXPECT_EQ(t.Screen().find("DELETED"), std::string::npos) << t.Screen();
  t.SendKeys({"M-F10"});
  ASSERT_TRUE(t.WaitForText("Save changes or Abort?")) << t.Screen();
  t.SendKeys({"a"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// ---------------------------------------------------------------------------
// Keys typed ahead

int Bells(const std::string& out) { return static_cast<int>(std::count(out.begin(), out.end(), '\a')); }

// Ctrl-C empties the keyboard buffer, as the PC's Ctrl-Break does: the keys
// before it (each a tone in termcheck) are not worked off first.
TEST(TypeAhead, CtrlCDiscardsTheKeysBeforeIt) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), Sized("tmux-256color")));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  t.SendText("BBBBBBBBBB\x03");
  EXPECT_EQ(t.WaitForExit(), 255);
  EXPECT_LE(Bells(t.TerminalOutput()), 2);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

// Keys that come while the program is busy with a tone wait in a buffer of
// the PC's 15 keys; the rest are refused, without a tone of their own as
// they came while one sounded, and never worked off.
TEST(TypeAhead, KeysWaitingDuringAToneAreHeldToFifteen) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), Sized("tmux-256color")));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  t.SendText(std::string(40, 'B'));
  ASSERT_TRUE(t.WaitForText(KeyLine(16, 'B'), std::chrono::milliseconds(30000))) << t.Screen();
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.Stdout(), "ended by -68 after 17 keys\n");
  // A tone for each B worked off, none for the 24 refused.
  EXPECT_EQ(Bells(t.TerminalOutput()), 16);
}

// A key typed while a tone sounds ends it and is read then, not a minute
// later: the tone's length is the program's pause, not the terminal's bell.
TEST(TypeAhead, AKeyTypedOverAToneEndsIt) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  TmuxTerminal::Options options = Sized("tmux-256color");
  options.environment = {"DOSHOST_TONE_MS=60000"};  // the whole minute
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), options));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  t.SendText("L");
  t.SendText("x");
  ASSERT_TRUE(t.WaitForText(KeyLine(1, 'L'))) << t.Screen();
  ASSERT_TRUE(t.WaitForText(KeyLine(2, 'x'))) << t.Screen();
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.Stdout(), "ended by -68 after 3 keys\n");
  EXPECT_EQ(Bells(t.TerminalOutput()), 1);
}

// 200 characters pasted into the editor's main loop, where every one is
// refused: one tone for the burst, not one a key, and an F10 typed after
// them is acted on. (Were each sounded, the bell would ring some 200 times.)
TEST(TypeAhead, APasteIntoTheEditorCostsOneTone) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(ZvconfigIn(t), Sized("tmux-256color")));
  ASSERT_TRUE(t.WaitForText("[Alt-F10] Quit/no save.")) << t.Screen();
  t.SendText(std::string(200, 'p'));
  // An F10 that came with the paste found the buffer full, as on the PC:
  // it is pressed again until one is read.
  int code = -1;
  for (int press = 0; press < 50 && code == -1; ++press) {
    t.SendKeys({"F10"});
    code = t.WaitForExit(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(t.Dir()) / "ZV2.CFG"));
  // A paste the terminal hands over in pieces may make a second burst.
  EXPECT_LE(Bells(t.TerminalOutput()), 3);
  EXPECT_GE(Bells(t.TerminalOutput()), 1);
}

// ---------------------------------------------------------------------------
// Locale

// LANG unset over ssh: the C locale on a UTF-8 terminal. Typed UTF-8 is
// still UTF-8.
TEST(Locale, TypedUtf8IsUtf8InTheCLocale) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  TmuxTerminal::Options options = Sized("tmux-256color");
  options.environment = {"LC_ALL=C", "LANG="};
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(termcheck), options));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  t.SendText("\xc3\xbc");  // u umlaut
  ASSERT_TRUE(t.WaitForText(KeyLine(1, 129))) << t.Screen();
  t.SendText("\xc3\xa9");  // e acute
  ASSERT_TRUE(t.WaitForText(KeyLine(2, 130))) << t.Screen();
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
