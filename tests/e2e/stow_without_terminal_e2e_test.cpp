// STOWMAIL run by QWKHANDOFF on the user's terminal: it gets no terminal of
// its own, so that its words do not land on the screen once a message; and
// STOWMAIL run from the terminal by hand still shows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

TEST(StowWithoutTerminal, QwkhandoffGivesStowmailNoTerminal) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  WriteFileBytes(terminal.Dir() + "/COBWEB.QWK", QwkZip(std::vector<TestMessage>(3)));
  fs::create_directory(terminal.Dir() + "/archives");
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(std::string(BIN_DIR) + "/qwkhandoff") +
                             " --stow archives COBWEB.QWK"));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  std::string shown = terminal.TerminalOutput();
  EXPECT_EQ(shown.find("Saving message"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Finished"), std::string::npos) << shown;
  EXPECT_NE(ReadFileBytes(terminal.Dir() + "/archives/COBWEB.ZV").find("Conf & Msg Num:"), std::string::npos);
}

// The same archiving by hand, with both outputs redirected: the words go to
// the controlling terminal.
TEST(StowWithoutTerminal, StowmailOnATerminalWritesItsRowWhateverItsOutputs) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  WriteFileBytes(terminal.Dir() + "/handoff.txt", CrLf(CobwebHandoffHead("1")) + "Hello\r\n");
  fs::create_directory(terminal.Dir() + "/archives");
  TmuxTerminal::Options options;
  options.environment.push_back("BIOS_ICA=D2");
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(std::string(BIN_DIR) + "/stowmail") +
                                 " handoff.txt archives >/dev/null 2>&1",
                             options));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_NE(terminal.TerminalOutput().find("Finished"), std::string::npos) << terminal.TerminalOutput();
}

}  // namespace
