// The terminal backend with a real terminal: termcheck (tests/tools) in tmux.
// Keys decode under several terminal types, every byte shows as its glyph
// and none reaches the terminal raw, colours map, and every way of ending
// gives the terminal back as it was found.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"
#include "tmux_harness.h"

namespace {

const std::string termcheck = std::string(BIN_DIR) + "/termcheck";

std::string TermcheckCommand(const std::string& args = "") {
  return TmuxTerminal::Quote(termcheck) + (args.empty() ? "" : " " + args);
}

TmuxTerminal::Options WithTerm(const std::string& term) {
  TmuxTerminal::Options options;
  options.term = term;
  return options;
}

// Starts termcheck full screen and waits for its first screen.
void StartTermcheck(TmuxTerminal& t, const TmuxTerminal::Options& options, const std::string& args = "") {
  ASSERT_TRUE(t.Start(TermcheckCommand(args), options));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
}

// termcheck shows its n-th key as "#n code".
std::string KeyLine(int n, int code) { return "#" + std::to_string(n) + " " + std::to_string(code); }

bool WaitForOutput(TmuxTerminal& t, const std::string& needle) {
  auto deadline = std::chrono::steady_clock::now() + TmuxTerminal::defaultTimeout;
  while (t.TerminalOutput().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The first byte of out that is neither text nor part of a sequence a
// screen writer sends (CSI, charset designation, keypad and cursor save
// modes): a raw control byte, or an OSC, DCS or other string sequence.
std::string UnexpectedControl(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // 0x0F (shift in) ends some terminals' sgr0.
    if (c == '\r' || c == '\n' || c == '\b' || c == '\a' || c == 0x0F) continue;
    if (c == 0x7F || (c < 0x20 && c != 0x1B)) return "raw byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c != 0x1B) continue;
    if (i + 1 >= out.size()) return "lone Esc at the end";
    unsigned char k = static_cast<unsigned char>(out[i + 1]);
    if (k == '[') {
      size_t j = i + 2;
      while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x3F) ++j;
      if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E) return "broken CSI at " + std::to_string(i);
      i = j;
    } else if (k == '(' || k == ')') {
      i += 2;
    } else if (k == '=' || k == '>' || k == '7' || k == '8') {
      i += 1;
    } else {
      return "Esc " + std::string(1, static_cast<char>(k)) + " at " + std::to_string(i);
    }
  }
  return "";
}

// The colours that a capture-pane -e screen gives the first cell of text
// (tmux carries the colours from line to line, so the whole screen is read).
struct CellColours {
  int fg = -1;  // -1 the terminal's default; 0-15 (8-15 bright)
  int bg = -1;
  bool bold = false;
  bool blink = false;
};

CellColours ColoursOf(const std::string& screen, const std::string& text) {
  const std::string& line = screen;
  CellColours state;
  size_t at = line.find(text);
  for (size_t i = 0; i < at && i < line.size(); ++i) {
    if (line[i] != '\x1b' || i + 1 >= line.size() || line[i + 1] != '[') continue;
    size_t end = line.find('m', i);
    if (end == std::string::npos || end > at) break;
    std::string params = line.substr(i + 2, end - i - 2);
    if (params.empty()) params = "0";
    size_t p = 0;
    while (p <= params.size()) {
      size_t semi = params.find(';', p);
      if (semi == std::string::npos) semi = params.size();
      int n = std::atoi(params.substr(p, semi - p).c_str());
      if (n == 0) state = CellColours{};
      else if (n == 1) state.bold = true;
      else if (n == 5) state.blink = true;
      else if (n == 22) state.bold = false;
      else if (n == 25) state.blink = false;
      else if (n >= 30 && n <= 37) state.fg = n - 30;
      else if (n == 39) state.fg = -1;
      else if (n >= 40 && n <= 47) state.bg = n - 40;
      else if (n == 49) state.bg = -1;
      else if (n >= 90 && n <= 97) state.fg = n - 90 + 8;
      else if (n >= 100 && n <= 107) state.bg = n - 100 + 8;
      p = semi + 1;
    }
    i = end;
  }
  return state;
}

std::string Line(TmuxTerminal& t, size_t row, bool withColours = false) {
  std::vector<std::string> lines = t.ScreenLines(withColours);
  return row - 1 < lines.size() ? lines[row - 1] : std::string();
}

// The last cursor shape sequence (CSI n SP q) in out, or "" when none.
std::string LastCursorShape(const std::string& out) {
  static const std::regex shape("\x1b\\[[0-9]* q");
  std::string last;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), shape); it != std::sregex_iterator(); ++it)
    last = it->str();
  return last;
}

// ---------------------------------------------------------------------------
// Keys

struct KeyCase {
  const char* send;  // a tmux key name, or literal text
  bool literal;
  int keyCode;
};

const KeyCase keyCases[] = {
    {"F1", false, -59},      {"F2", false, -60},     {"F5", false, -63},      {"F9", false, -67},
    {"F11", false, -133},    {"F12", false, -134},   {"S-F1", false, -84},    {"C-F2", false, -95},
    {"M-F1", false, -104},   {"Left", false, -75},   {"Right", false, -77},   {"Up", false, -72},
    {"Down", false, -80},    {"Home", false, -71},   {"End", false, -79},     {"IC", false, -82},
    {"DC", false, -83},      {"PPage", false, -73},  {"NPage", false, -81},   {"C-Left", false, -115},
    {"BSpace", false, 8},    {"Tab", false, 9},      {"BTab", false, -15},    {"Enter", false, 13},
    {"Escape", false, 27},   {"M-a", false, -30},    {"a", false, 97},        {"Z", false, 90},
    // XON and XOFF are keys, not flow control that could freeze the screen.
    {"C-s", false, 19},      {"C-q", false, 17},
    {"\xc3\xa9", true, 130},  // é typed as UTF-8 is its code page 437 byte
    {"\xc3\x84", true, 142},  // Ä
    {"\xe2\x94\x82", true, 179},  // │ box line
};

class KeysUnder : public ::testing::TestWithParam<const char*> {};

TEST_P(KeysUnder, DecodeToTheirKeyCodes) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm(GetParam())));
  int n = 0;
  for (const KeyCase& k : keyCases) {
    if (k.literal) {
      t.SendText(k.send);
    } else {
      t.SendKeys({k.send});
    }
    ++n;
    ASSERT_TRUE(t.WaitForText(KeyLine(n, k.keyCode))) << "key " << k.send << "\n" << t.Screen();
  }
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.Stdout(), "ended by -68 after " + std::to_string(n + 1) + " keys\n");
}

TEST_P(KeysUnder, AltF10Ends) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm(GetParam())));
  t.SendKeys({"M-F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.Stdout(), "ended by -113 after 1 keys\n");
}

std::string TermTestName(const ::testing::TestParamInfo<const char*>& param) {
  std::string name = param.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeysUnder,
                         ::testing::Values("tmux-256color", "screen", "xterm-256color", "linux", "rxvt-unicode",
                                           "vt100", "zv-unknown-terminal"),
                         TermTestName);

// ---------------------------------------------------------------------------
// Glyphs and colours

TEST(TerminalGlyphs, EveryByteShowsAsItsGlyphAndNoneReachesTheTerminalRaw) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  EXPECT_EQ(Line(t, 1), "termcheck");  // "ESC [2J" drawn below did not clear the screen
  EXPECT_EQ(Line(t, 2), "ctl: ☺☻♥♦♣♠○♂♀♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(Line(t, 3), "esc:←[2J←]0;pwned←\\ del:⌂ sq:² bar:│");
  EXPECT_NE(t.PaneFormat("#{pane_title}"), "pwned");
  t.SendKeys({"F10"});
  ASSERT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(UnexpectedControl(t.TerminalOutput()), "");
}

TEST(TerminalGlyphs, WithoutUtf8TheTerminalGetsPlainAscii) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  TmuxTerminal::Options options = WithTerm("tmux-256color");
  options.environment = {"LC_ALL=C"};
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, options));
  std::string row3 = Line(t, 3);
  EXPECT_EQ(row3.rfind("esc:", 0), 0u) << row3;
  EXPECT_NE(row3.find("[2J"), std::string::npos) << row3;
  EXPECT_NE(row3.find("]0;pwned"), std::string::npos) << row3;
  EXPECT_EQ(Line(t, 2).size(), std::string("ctl:").size() + 28) << "one character per cell";
  t.SendKeys({"F10"});
  ASSERT_EQ(t.WaitForExit(), 0);
  std::string out = t.TerminalOutput();
  EXPECT_EQ(UnexpectedControl(out), "");
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(out[i]), 0x80) << "at " << i;
}

TEST(TerminalColours, DosColoursShowAsTheirAnsiColours) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  std::string row = t.Screen(true);
  CellColours bright = ColoursOf(row, "BRIGHT");
  EXPECT_EQ(bright.fg, 15) << row;  // bright white as SGR 97, not bold
  EXPECT_FALSE(bright.bold) << row;
  EXPECT_EQ(bright.bg, 0) << row;
  CellColours onYellow = ColoursOf(row, "ONYELLOW");
  EXPECT_EQ(onYellow.fg, 15) << row;
  EXPECT_EQ(onYellow.bg, 3) << row;  // DOS brown 6 is ANSI yellow 3
  CellColours blink = ColoursOf(row, "BLINK");
  EXPECT_EQ(blink.fg, 9) << row;  // DOS light red 12 is ANSI bright red
  EXPECT_EQ(blink.bg, 4) << row;  // DOS blue 1 is ANSI blue 4
  EXPECT_TRUE(blink.blink) << row;
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST(TerminalColours, EightColourTerminalsShowBrightAsBold) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("screen")));
  std::string row = t.Screen(true);
  CellColours bright = ColoursOf(row, "BRIGHT");
  EXPECT_EQ(bright.fg, 7) << row;
  EXPECT_TRUE(bright.bold) << row;
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// ---------------------------------------------------------------------------
// Every end gives the terminal back

struct Ending {
  const char* name;
  const char* args;
  const char* key;  // a key that ends, or nullptr
  int sig;          // else a signal that ends
  int exitCode;
  const char* stdoutStart;
};

const Ending endings[] = {
    {"NormalEnd", "", "F10", 0, 0, "ended by -68"},
    {"FailureReport", "--error=150", "E", 0, 150, "Runtime error 150 at "},
    {"CtrlC", "", "C-c", 0, 255, ""},
    {"Sigterm", "", nullptr, SIGTERM, 128 + SIGTERM, ""},
    {"Sighup", "", nullptr, SIGHUP, 128 + SIGHUP, ""},
    {"Sigquit", "", nullptr, SIGQUIT, 128 + SIGQUIT, ""},
    {"Sigusr1", "", nullptr, SIGUSR1, 128 + SIGUSR1, ""},
    {"Sigusr2", "", nullptr, SIGUSR2, 128 + SIGUSR2, ""},
    {"Sigalrm", "", nullptr, SIGALRM, 128 + SIGALRM, ""},
    {"Sigpipe", "", nullptr, SIGPIPE, 128 + SIGPIPE, ""},
    {"Sigxcpu", "", nullptr, SIGXCPU, 128 + SIGXCPU, ""},
    {"Sigrtmin", "", nullptr, SIGRTMIN, 128 + SIGRTMIN, ""},
    {"Abort", "", "K", 0, 128 + SIGABRT, ""},
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EndingBy : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingBy, GivesTheTerminalBackAsFound) {
  SKIP_WITHOUT_TMUX();
  const Ending& e = GetParam();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color"), e.args));
  // The insert cursor first, so there is a shape to take back.
  t.SendKeys({"IC"});
  ASSERT_TRUE(t.WaitForText(KeyLine(1, -82)));
  ASSERT_TRUE(WaitForOutput(t, "\x1b[2 q"));
  if (e.key != nullptr) {
    t.SendKeys({e.key});
  } else {
    ASSERT_TRUE(t.Signal(e.sig));
  }
  EXPECT_EQ(t.WaitForExit(), e.exitCode);
  EXPECT_EQ(t.Stdout().rfind(e.stdoutStart, 0), 0u) << t.Stdout();
  EXPECT_FALSE(t.SttyBefore().empty());
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
  EXPECT_EQ(t.PaneFormat("#{alternate_on} #{keypad_flag} #{keypad_cursor_flag} #{cursor_flag}"), "0 0 0 1");
  std::string out = t.TerminalOutput();
  EXPECT_EQ(LastCursorShape(out), "\x1b[0 q");
  if (e.exitCode == 255) {
    EXPECT_NE(out.find("^C"), std::string::npos) << "Ctrl-Break shows ^C";
  }
}

std::string EndingTestName(const ::testing::TestParamInfo<Ending>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Ways, EndingBy, ::testing::ValuesIn(endings), EndingTestName);

// ---------------------------------------------------------------------------
// Resize, suspend, continue

// A key typed at the notice would act on a screen nobody sees (F10 would
// save blind): it is dropped.
TEST(TerminalSize, TooSmallShowsANoticeDropsKeysAndTheProgramKeepsItsState) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  ASSERT_TRUE(t.Resize(60, 20));
  ASSERT_TRUE(t.WaitForText("Terminal too small:")) << t.Screen();
  EXPECT_TRUE(t.WaitForText("80x24 needed,")) << t.Screen();
  EXPECT_TRUE(t.WaitForText("60x20 given.")) << t.Screen();
  t.SendKeys({"a", "F10"});
  ASSERT_TRUE(t.Resize(80, 25));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  t.SendKeys({"b"});
  ASSERT_TRUE(t.WaitForText(KeyLine(1, 'b'))) << t.Screen();
  EXPECT_EQ(Line(t, 1), "termcheck");
  EXPECT_EQ(Line(t, 3), "esc:←[2J←]0;pwned←\\ del:⌂ sq:² bar:│");
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

TEST(TerminalSuspend, StopAndContinueRedrawsEverything) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  ASSERT_TRUE(t.Signal(SIGSTOP));
  t.SendKeys({"-R"});  // tmux resets the terminal and clears it meanwhile
  ASSERT_TRUE(t.WaitForTextGone("termcheck"));
  ASSERT_TRUE(t.Signal(SIGCONT));
  ASSERT_TRUE(t.WaitForText("ready")) << t.Screen();
  EXPECT_EQ(Line(t, 2), "ctl: ☺☻♥♦♣♠○♂♀♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  t.SendKeys({"Left"});
  EXPECT_TRUE(t.WaitForText(KeyLine(1, -75))) << "keypad mode is back";
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

TEST(TerminalSuspend, CtrlZWhereNoShellCanResumeGivesBackAndTakesAgain) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  // Ctrl-Z still suspends; the harness's shell has no job control, so the
  // stop itself is discarded.
  t.SendKeys({"C-z"});
  ASSERT_TRUE(WaitForOutput(t, "\x1b[?1049l"));
  t.SendKeys({"a"});
  ASSERT_TRUE(t.WaitForText(KeyLine(1, 97))) << t.Screen();
  EXPECT_EQ(t.PaneFormat("#{alternate_on}"), "1");
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

TEST(TerminalSpeaker, AToneRingsTheBellOnce) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_NO_FATAL_FAILURE(StartTermcheck(t, WithTerm("tmux-256color")));
  t.SendKeys({"B"});
  ASSERT_TRUE(t.WaitForText(KeyLine(1, 'B')));
  t.SendKeys({"F10"});
  ASSERT_EQ(t.WaitForExit(), 0);
  std::string out = t.TerminalOutput();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
}

// ---------------------------------------------------------------------------
// Waiting for a key

// ---------------------------------------------------------------------------
// Writing in place

TmuxTerminal::Options InPlaceOptions() {
  TmuxTerminal::Options options = WithTerm("tmux-256color");
  options.preamble = "printf 'keep%d\\n' 1 2 3 4 5 6 7 8 9 > /dev/tty";
  return options;
}

TEST(TerminalInPlace, WritesAtTheAddressedRowAndLeavesTheRest) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  TmuxTerminal::Options options = InPlaceOptions();
  options.width = 100;  // wider than the PC screen: text still wraps after column 80
  ASSERT_TRUE(t.Start(TermcheckCommand("--inplace=0"), options));
  ASSERT_EQ(t.WaitForExit(), 0) << t.Screen();
  std::vector<std::string> lines = t.ScreenLines();
  ASSERT_GE(lines.size(), 14u) << t.Screen();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(lines[i - 1], "keep" + std::to_string(i));
  EXPECT_EQ(lines[5], "in place: ☺←² BRIGHT");
  EXPECT_EQ(lines[6], "keep7");
  EXPECT_EQ(lines[11], std::string(70, ' ') + "0123456789");
  EXPECT_EQ(lines[12], "ABCDE");
  EXPECT_EQ(lines[13], "Cb   LF");
  EXPECT_EQ(ColoursOf(t.Screen(true), "BRIGHT").fg, 15);
  std::string out = t.TerminalOutput();
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "no clearing";
  EXPECT_EQ(UnexpectedControl(out), "");
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

// STOWMAIL and ZVCONV write in place; a signal that ends them must still
// take their colours back.
TEST(TerminalInPlace, AnEndingSignalResetsTheColours) {
  SKIP_WITHOUT_TMUX();
  for (int sig : {SIGUSR1, SIGALRM, SIGTERM}) {
    TmuxTerminal t;
    ASSERT_TRUE(t.Start(TermcheckCommand("--inplace=400"), InPlaceOptions()));
    ASSERT_TRUE(t.WaitForText("tick 2")) << t.Screen();
    ASSERT_TRUE(t.Signal(sig));
    EXPECT_EQ(t.WaitForExit(), 128 + sig);
    EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
    // The ticks are yellow; the end resets the colours.
    std::string out = t.TerminalOutput();
    size_t yellow = out.rfind("\x1b[0;93;40m");
    ASSERT_NE(yellow, std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[m", yellow), std::string::npos) << "colours reset after signal " << sig;
  }
}

TEST(TerminalInPlace, CtrlCEndsAtTheNextWriteWithCode255) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  ASSERT_TRUE(t.Start(TermcheckCommand("--inplace=400"), InPlaceOptions()));
  ASSERT_TRUE(t.WaitForText("tick 2")) << t.Screen();
  t.SendKeys({"C-c"});
  EXPECT_EQ(t.WaitForExit(), 255) << t.Screen();
  EXPECT_TRUE(t.WaitForText("^C"));
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());
}

// Every program's start-up sets the cursor shape, STOWMAIL's on the terminal
// it writes in place; the end gives the terminal's own shape back, so that
// the shell is not left with it. ZVCONV shows nothing and sends nothing.
TEST(TerminalInPlace, StartUpSetsTheCursorShapeAndTheEndGivesItBack) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal t;
  WriteFileBytes(t.Dir() + "/HANDOFF.TXT", CrLf(CobwebHandoffHead("1")) + CrLf({"Hello."}));
  std::filesystem::create_directory(t.Dir() + "/ARCH");
  TmuxTerminal::Options options = InPlaceOptions();
  options.environment.push_back("BIOS_ICA=D2");
  ASSERT_TRUE(t.Start(TmuxTerminal::Quote(std::string(BIN_DIR) + "/stowmail") + " HANDOFF.TXT ARCH", options));
  ASSERT_EQ(t.WaitForExit(), 0) << t.Screen();
  EXPECT_EQ(Line(t, 6), "ARCH\\COBWEB.ZV Saving message... Finished...");
  std::string out = t.TerminalOutput();
  size_t underline = out.find("\x1b[4 q"), path = out.find("ARCH\\COBWEB.ZV");
  ASSERT_NE(underline, std::string::npos) << out;
  EXPECT_LT(underline, path) << "set before anything is written";
  EXPECT_EQ(LastCursorShape(out), "\x1b[0 q");
  EXPECT_GT(out.rfind("\x1b[0 q"), out.rfind("Finished..."));
  EXPECT_EQ(UnexpectedControl(out), "");
  EXPECT_EQ(t.SttyAfter(), t.SttyBefore());

  TmuxTerminal converter;
  WriteFileBytes(converter.Dir() + "/ZV.CFG", "");
  ASSERT_TRUE(converter.Start(TmuxTerminal::Quote(std::string(BIN_DIR) + "/zvconv"), WithTerm("tmux-256color")));
  ASSERT_EQ(converter.WaitForExit(), 0) << converter.Screen();
  EXPECT_EQ(converter.TerminalOutput(), "");
}

// ---------------------------------------------------------------------------
// No terminal at all

// In a session of its own, which has no controlling terminal.
int RunWithoutTerminal(const std::string& args, std::string& stderrText) {
  Launch launch = ProgramLaunch("termcheck", args.empty() ? std::vector<std::string>{} : std::vector<std::string>{args});
  launch.keepStandardError = true;
  Outcome outcome = RunProgram(launch);
  stderrText = outcome.err;
  return outcome.Code();
}

TEST(NoTerminal, FullScreenEndsAtOnceWithAMessage) {
  std::string err;
  EXPECT_NE(RunWithoutTerminal("", err), 0);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

TEST(NoTerminal, InPlaceRunsWithTheScreenGoingNowhere) {
  std::string err;
  EXPECT_EQ(RunWithoutTerminal("--inplace=2", err), 0);
  EXPECT_EQ(err, "");
}

}  // namespace
