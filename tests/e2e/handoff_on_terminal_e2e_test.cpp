// The hand-off file that qwkhandoff writes to standard output: on a terminal
// a message's control bytes (a window title, a clipboard write, a clear
// screen, a bell) show as their glyphs, as in the list, and reach the
// terminal as nothing it obeys; into a pipe the bytes are the file's, one
// for one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/dos_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace {

const std::string qwkhandoff = std::string(BIN_DIR) + "/qwkhandoff";

const std::vector<std::string> hostileLines = {
    "title\x1b]2;pwned\x07",
    "\x1b[2J\x1b[Hclear",
    "clip\x1b]52;c;cHduZWQ=\x1b\\",
    "bell\x07tab\tdel\x7f",
};

std::vector<TestMessage> HostileMessage() {
  std::vector<TestMessage> messages(1);
  messages[0].lines = hostileLines;
  return messages;
}

// What the message's bytes would make a terminal do: an Esc or any other
// control byte but the line ends.
bool ObeyableByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F;
}

TEST(HandoffOnATerminal, ControlBytesShowAsGlyphs) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* locale;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"LC_ALL=C.UTF-8",
       {"title←]2;pwned•", "←[2J←[Hclear", "clip←]52;c;cHduZWQ=←\\", "bell•tab○del⌂"}},
      {"LC_ALL=C", {"title<]2;pwnedo", "<[2J<[Hclear", "clip<]52;c;cHduZWQ=<\\", "bellotabodel^"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TmuxTerminal terminal;
    WriteFileBytes(terminal.Dir() + "/COBWEB.QWK", QwkZip(HostileMessage()));
    TmuxTerminal::Options options;
    options.environment = {c.locale};
    ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " COBWEB.QWK 12/1 >/dev/tty", options));
    EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Stderr();
    std::vector<std::string> rows = terminal.ScreenLines();
    // The hand-off's 17 head lines, then the text, each on its own row.
    ASSERT_GE(rows.size(), 21u) << terminal.Screen();
    EXPECT_EQ(rows[0], "QWKHANDOFF 2.00 message hand-off");
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 17, rows.begin() + 21), c.shown) << terminal.Screen();
    EXPECT_NE(terminal.PaneFormat("#{pane_title}"), "pwned");
    std::string out = terminal.TerminalOutput();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FALSE(ObeyableByte(out[i])) << "byte " << i << " of " << out.size();
  }
}

TEST(HandoffOnATerminal, IntoAPipeTheBytesAreTheFiles) {
  TempDir dir{"handoff-pipe"};
  WriteFileBytes(dir.File("COBWEB.QWK"), QwkZip(HostileMessage()));
  Launch launch = ProgramLaunch(qwkhandoff, {dir.File("COBWEB.QWK"), "12/1"});
  launch.binDirectory.clear();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, CrLf({"QWKHANDOFF 2.00 message hand-off", "Cobweb BBS", "Sysop: Kati Sysop",
                               "Tallinn, +372 555 0100", "-", "-", "COBWEB", "12", "1", " ", "03-14-95", "21:07",
                               "BOB JONES", "ANN SMITH", "Turtle pictures", "", "4"}) +
                             CrLf(hostileLines));
}

}  // namespace
