// Lines said at the end of a run on a terminal, once the screen is given
// back. The real zvconv killed while it copies a converted list into a list
// of two names, then what the user does before the next run: another list
// copied over ZV2.CFG stays, and the real zvconfig says in one line where
// the dead run's copy was set aside; a directory copied with cp -a gets its
// old list back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/filter_records.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string zvconfig = std::string(BIN_DIR) + "/zvconfig";
const std::string legacy(2 * 62, '\x05');
const std::string oldList = RecordBytes(MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1}));
const std::string usersList = RecordBytes(MakeRecord(Personal, "MINE", "ME", "*", MatchNotApplicable, "*", {7}));

// ZVCONV in dir, killed where the fault names; its exit code as a shell has it.
int KilledZvconv(const fs::path& dir, const std::string& fault) {
  Launch launch = ProgramLaunch("zvconv", {}, {"DOSHOST_FAULT=" + fault});
  launch.directory = dir;
  return RunProgram(launch).Code();
}

// The real zvconfig on dir in a terminal wide enough for the line, standard
// error on the terminal as a user has it, left at once; the rows after.
std::vector<std::string> OpenAndQuit(const fs::path& dir) {
  TmuxTerminal terminal;
  TmuxTerminal::Options options;
  options.width = 250;
  if (!terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(dir.string()) + " 2>/dev/tty", options))
    return {"tmux did not start"};
  EXPECT_TRUE(terminal.WaitForText("[Alt-F10] Quit/no save.")) << terminal.Screen();
  terminal.SendKeys({"M-F10"});
  EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Screen();
  return terminal.ScreenLines();
}

TEST(StaleUndoOnATerminal, TheUsersListStaysAndACopiedDirectoryRecovers) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* fault;  // where the conversion dies
    bool listChanged;   // what the kill left in the list
  };
  for (const Case& c : {Case{"pwrite:2:kill", false}, Case{"fsync:4:kill", true}}) {
    SCOPED_TRACE(c.fault);
    TmuxTerminal terminal;
    const fs::path dir = fs::path(terminal.Dir()) / "LIST";
    fs::create_directory(dir);
    WriteFileBytes(dir / "ZV.CFG", legacy);
    WriteFileBytes(dir / "ZV2.CFG", oldList);
    fs::create_hard_link(dir / "ZV2.CFG", dir / "OTHER.CFG");
    ASSERT_EQ(KilledZvconv(dir, c.fault), 128 + 9);
    ASSERT_TRUE(fs::exists(dir / "ZV2.CFG.undo"));
    EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG") != oldList, c.listChanged);

    // A copy of the directory as it was: the old list comes back.
    const fs::path copied = fs::path(terminal.Dir()) / "COPIED";
    ASSERT_EQ(std::system(("cp -a " + dir.string() + " " + copied.string()).c_str()), 0);
    std::vector<std::string> rows = OpenAndQuit(copied);
    EXPECT_EQ(ReadFileBytes(copied / "ZV2.CFG"), oldList);
    EXPECT_EQ(ReadFileBytes(copied / "OTHER.CFG"), oldList);
    EXPECT_EQ(Entries(copied), (std::vector<std::string>{"OTHER.CFG", "ZV.CFG", "ZV2.CFG"}));
    auto said = [](const std::string& row) { return row.starts_with("zvconfig:"); };
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), said), 0);

    // Another list copied over ZV2.CFG is the user's.
    WriteFileBytes(fs::path(terminal.Dir()) / "USER.CFG", usersList);
    ASSERT_EQ(std::system(("cp " + terminal.Dir() + "/USER.CFG " + (dir / "ZV2.CFG").string()).c_str()), 0);
    rows = OpenAndQuit(dir);
    const std::string line = "zvconfig: " + (dir / "ZV2.CFG").string() +
                             " is not the list a run cut short was rewriting; left alone, and that run's copy of the "
                             "old list set aside as ZV2.CFG.undo.1";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), line), 1) << testing::PrintToString(rows);
    EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), usersList);
    EXPECT_EQ(ReadFileBytes(dir / "OTHER.CFG"), usersList);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"OTHER.CFG", "ZV.CFG", "ZV2.CFG", "ZV2.CFG.undo.1"}));
  }
}

// The line that says a list of two names in a shared directory was replaced
// by name only comes once the screen is given back, not onto the screen.
TEST(EndNotesOnATerminal, OtherNamesKeepingTheOldListAreSaidAfterTheScreen) {
  SKIP_WITHOUT_TMUX();
  TmuxTerminal terminal;
  const fs::path dir = fs::path(terminal.Dir()) / "SHARED";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  WriteFileBytes(dir / "ZV2.CFG", oldList + usersList);
  fs::create_hard_link(dir / "ZV2.CFG", dir / "OTHER.CFG");
  TmuxTerminal::Options options;
  options.width = 250;
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(zvconfig) + " " + TmuxTerminal::Quote(dir.string()) + " 2>/dev/tty",
                             options));
  ASSERT_TRUE(terminal.WaitForText("[Alt-F10] Quit/no save.")) << terminal.Screen();
  terminal.SendKeys({"F9", "F10"});
  EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Screen();
  std::vector<std::string> rows = terminal.ScreenLines();
  const std::string line = "zvconfig: " + (dir / "ZV2.CFG").string() +
                           " has other names in a directory others may write; they keep the old list";
  EXPECT_EQ(std::count(rows.begin(), rows.end(), line), 1) << testing::PrintToString(rows);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), usersList);
  EXPECT_EQ(ReadFileBytes(dir / "OTHER.CFG"), oldList + usersList);
}

}  // namespace
