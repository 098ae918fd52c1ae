// A terminal of 80x24 and a filter whose texts push something onto row 25
// (line feeds in its subject): the terminal shows rows 2 to 25 while row 25
// is in use, and the editor goes on taking keys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tmux_harness.h"
#include "tests/support/filter_records.h"

namespace {

TEST(TwentyFourRows, RowTwentyFiveInUseScrollsTheViewAndKeysStillAct) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  FilterRecord pushing = MakeRecord(4, "SYSOP", "*", "*", 3, "*");
  const char subject[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nTAIL";  // 18 line feeds
  Assign(pushing.subject, subject);
  FilterRecord plain = MakeRecord(4, "ANN", "*", "*", 3, "*");
  std::ofstream(terminal.Dir() + "/ZV2.CFG", std::ios::binary) << RecordBytes(pushing) << RecordBytes(plain);
  TmuxTerminal::Options options;
  options.height = 24;
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(std::string(BIN_DIR) + "/zvconfig") + " " +
                                 TmuxTerminal::Quote(terminal.Dir()),
                             options));
  ASSERT_TRUE(terminal.WaitForText("Record   1 of   2")) << terminal.Screen();
  std::vector<std::string> lines = terminal.ScreenLines();
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_NE(lines[23].find("TAIL"), std::string::npos) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Terminal too small"), std::string::npos) << terminal.Screen();
  terminal.SendKeys({"Right"});
  EXPECT_TRUE(terminal.WaitForText("Record   2 of   2")) << terminal.Screen();
  terminal.SendKeys({"M-F10"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

}  // namespace
