// A save that cannot replace ZV2.CFG keeps the edits: it asks on row 21 to
// write them beside the list, under a free name the question names (a
// unique one when every fixed name is taken), and asks again when that
// write is refused. The edits are lost only when the user answers A. The
// sticky-directory cases run as real users: ZVCONFIG in a child process
// under the victim's ids, another user's files in the directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "doshost/calls/fault_seam.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_console.h"
#include "tests/support/test_files.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_users.h"
#include "zvconfig/editor.h"

namespace fs = std::filesystem;

namespace {

const FilterRecord theirs = MakeRecord(Delete, "SPAMMER", "*", "*", MatchNotApplicable, "*");
const std::string question = "ZV2.CFG can't be replaced. Write ZV2.NEW or Abandon? ";

// A run of the editor with keys; what row 21 held when it ended or waited.
struct Edit {
  EditorRun run;
  std::string row21;
  std::string out;
};

Edit EditWith(const fs::path& dir, std::initializer_list<int> keys) {
  TestConsole& console = UseTestConsole();
  PressKeyCodes(console, keys);
  testing::internal::CaptureStdout();
  Edit edit;
  // The end clears the screen; the row is read as the save left it, at
  // the first key it asks for after the script.
  edit.run = RunEditorWith(dir.string());
  edit.out = testing::internal::GetCapturedStdout();
  edit.row21 = RowText(21);
  return edit;
}

class SavesThatKeepEdits : public testing::Test {
 protected:
  void TearDown() override {
    ResetHostFaults();
  }
  TempDir dir;
};

// The rename that would put the list in place is refused (as a sticky
// directory refuses it for another user's file): the question, and W
// writes the edits to ZV2.NEW; ZV2.CFG stays as it was.
TEST_F(SavesThatKeepEdits, ARefusedRenameAsksAndWKeepsTheEdits) {
  WriteFileBytes(dir.path / "ZV2.CFG", RecordBytes(theirs));
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "W answered" : "the question");
    for (const std::string& name : Entries(dir.path))
      if (name != "ZV2.CFG") fs::remove(dir.path / name);
    InjectHostFault(HostOp::Rename, 1, EPERM);
    TestConsole& console = UseTestConsole();
    PressKeyCode(console, KeyF1);
    TypeText(console, "\tKEPT EDIT\r");
    PressKeyCode(console, KeyF10);
    if (answer) PressKeyCode(console, 'w');
    testing::internal::CaptureStdout();
    EditorRun run = RunEditorWith(dir.path.string());
    std::string out = testing::internal::GetCapturedStdout();
    ResetHostFaults();
    EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), RecordBytes(theirs));
    if (!answer) {
      EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
      EXPECT_EQ(RowText(21, 1, static_cast<int>(question.size())), question);
      EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});
    } else {
      EXPECT_EQ(run.exitCode, 0) << out;
      EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG", "ZV2.NEW"}));
      FilterRecord saved{};
      std::string bytes = ReadFileBytes(dir.path / "ZV2.NEW");
      ASSERT_EQ(bytes.size(), filterRecordSize);
      std::memcpy(&saved, bytes.data(), filterRecordSize);
      EXPECT_EQ(Text(saved.toName), "KEPT EDIT");
    }
  }
}

// Every write refused: row 21 says which could not be written and asks
// again; A then ends with that failure's number, the only way the edits go.
TEST_F(SavesThatKeepEdits, ARefusedWriteAsksAgainAndOnlyAEndsTheRun) {
  WriteFileBytes(dir.path / "ZV2.CFG", RecordBytes(theirs));
  InjectHostFault(HostOp::Rename, 1, EPERM);
  InjectHostFault(HostOp::Write, 2, ENOSPC);  // the first is the list's own
  Edit asked = EditWith(dir.path, {KeyF10, 'w'});
  EXPECT_EQ(asked.run.stop, EditorStop::WaitingForKey);
  const std::string again = "ZV2.NEW can't be written. Write ZV2.NEW or Abandon? ";
  EXPECT_EQ(asked.row21.substr(0, again.size()), again);
  ResetHostFaults();
  InjectHostFault(HostOp::Rename, 1, EPERM);
  InjectHostFault(HostOp::Write, 2, ENOSPC);
  Edit abandoned = EditWith(dir.path, {KeyF10, 'w', 'x', 'a'});
  EXPECT_EQ(abandoned.run.exitCode, 101);
  EXPECT_EQ(ReportedCode(abandoned.out), 101) << abandoned.out;
  EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), RecordBytes(theirs));
}

// Writing ZV2.CFG itself fails (a full disk, an I/O error, the flush):
// the old list stays, row 21 asks to write the edits beside it, W keeps
// them in ZV2.NEW and A ends with the failure's number.
TEST_F(SavesThatKeepEdits, AFailedWriteOfTheListAsksAndKeepsTheEdits) {
  struct Case {
    const char* what;
    HostOp op;
    int hostErrno;
    int code;
  };
  const Case cases[] = {
      {"disk full", HostOp::Write, ENOSPC, 101},
      {"an I/O error", HostOp::Write, EIO, 162},
      {"the flush fails", HostOp::Fsync, EIO, 162},
  };
  const std::string cannotWrite = "ZV2.CFG can't be written. Write ZV2.NEW or Abandon? ";
  // One edit, then F10; the answers follow.
  auto run = [&](const Case& c, std::initializer_list<int> answers) {
    ResetHostFaults();
    InjectHostFault(c.op, 1, c.hostErrno);
    TestConsole& console = UseTestConsole();
    PressKeyCode(console, KeyF1);
    TypeText(console, "\tKEPT EDIT\r");
    PressKeyCode(console, KeyF10);
    for (int key : answers) PressKeyCode(console, key);
    testing::internal::CaptureStdout();
    Edit edit;
    edit.run = RunEditorWith(dir.path.string());
    edit.out = testing::internal::GetCapturedStdout();
    edit.row21 = RowText(21);
    ResetHostFaults();
    return edit;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Entries(dir.path)) fs::remove(dir.path / name);
    WriteFileBytes(dir.path / "ZV2.CFG", RecordBytes(theirs));

    Edit asked = run(c, {});
    EXPECT_EQ(asked.run.stop, EditorStop::WaitingForKey);
    EXPECT_EQ(asked.row21.substr(0, cannotWrite.size()), cannotWrite);
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});

    Edit kept = run(c, {'w'});
    EXPECT_EQ(kept.run.exitCode, 0) << kept.out;
    EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), RecordBytes(theirs));
    std::string bytes = ReadFileBytes(dir.path / "ZV2.NEW");
    ASSERT_EQ(bytes.size(), filterRecordSize);
    FilterRecord saved{};
    std::memcpy(&saved, bytes.data(), filterRecordSize);
    EXPECT_EQ(Text(saved.toName), "KEPT EDIT");

    fs::remove(dir.path / "ZV2.NEW");
    Edit abandoned = run(c, {'a'});
    EXPECT_EQ(abandoned.run.exitCode, c.code);
    EXPECT_EQ(ReportedCode(abandoned.out), c.code) << abandoned.out;
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});
    EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), RecordBytes(theirs));
  }
}

// Another program removed the list after it was loaded: the question offers
// no backup of nothing.
TEST_F(SavesThatKeepEdits, AListRemovedSinceLoadingIsNotOfferedABackup) {
  class RemovingConsole : public TestConsole {
   public:
    fs::path config;
    bool PollKey(int timeoutMs, PcKey& key) override {
      fs::remove(config);
      return TestConsole::PollKey(timeoutMs, key);
    }
  };
  WriteFileBytes(dir.path / "ZV2.CFG", RecordBytes(theirs));
  UseTestConsole();
  RemovingConsole console;
  console.config = dir.path / "ZV2.CFG";
  consoleBackend = &console;
  PressKeyCode(console, KeyF10);
  EditorRun run = RunEditorWith(dir.path.string());
  EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
  const std::string removed = "File removed on disk. Recreate ZV2.CFG or Write ZV2.NEW? ";
  EXPECT_EQ(RowText(21, 1, static_cast<int>(removed.size())), removed);
  EXPECT_EQ(RowText(21).find("BAK"), std::string::npos);
  EXPECT_EQ(Entries(dir.path), std::vector<std::string>{});
}

// ---------------------------------------------------------------- as real users

class StickySaves : public VictimAndOther {
 protected:
  StickySaves() : VictimAndOther("zvsticky") {}

  void SetUp() override {
    VictimAndOther::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sticky = SharedDir(01777);
    ASSERT_FALSE(sticky.empty());
  }

  // ZVCONFIG as the victim with keys; row 21 as the run asked for its last
  // key (or waits for one more) comes back through a pipe, the exit code as
  // the child's.
  int EditAsVictim(std::initializer_list<int> keys, std::string& row21) {
    // Row 21 as it was when the last key was asked for: the end clears it.
    class RowKeepingConsole : public TestConsole {
     public:
      std::string row;
      bool PollKey(int timeoutMs, PcKey& key) override {
        if (nextKey + 1 == keys.size()) row = RowText(21);
        return TestConsole::PollKey(timeoutMs, key);
      }
    };
    int fds[2];
    if (pipe(fds) != 0) return -1;
    int code = RunAsUser(victim, [&] {
      close(fds[0]);
      UseTestConsole();
      static RowKeepingConsole console;
      consoleBackend = &console;
      for (int key : keys) PressKeyCode(console, key);
      testing::internal::CaptureStdout();
      EditorRun run = RunEditorWith(sticky.string());
      testing::internal::GetCapturedStdout();
      std::string row = run.stop == EditorStop::Ended ? console.row : RowText(21);
      if (write(fds[1], row.data(), row.size()) != static_cast<ssize_t>(row.size())) return 97;
      return run.stop == EditorStop::Ended ? run.exitCode : 99;
    });
    close(fds[1]);
    char buffer[128];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    row21.assign(buffer, got < 0 ? 0 : static_cast<size_t>(got));
    return code;
  }

  fs::path sticky;
};

// Another user's 0666 list in a sticky directory is not the victim's to
// replace (nor to write into): the editor starts a new list, and the save
// asks; W keeps the edits as ZV2.NEW, the victim's own.
TEST_F(StickySaves, AnotherUsersListAsksAndWKeepsTheEdits) {
  ASSERT_TRUE(AsUser(other, [&] {
    WriteFileBytes(sticky / "ZV2.CFG", RecordBytes(theirs));
    return chmod((sticky / "ZV2.CFG").c_str(), 0666) == 0;
  }));
  std::string row21;
  EXPECT_EQ(EditAsVictim({KeyF10}, row21), 99);  // waits at the question
  EXPECT_EQ(row21.substr(0, question.size()), question);
  EXPECT_EQ(EditAsVictim({KeyF10, 'w'}, row21), 0);
  EXPECT_EQ(ReadFileBytes(sticky / "ZV2.CFG"), RecordBytes(theirs));
  struct stat st {};
  ASSERT_EQ(stat((sticky / "ZV2.NEW").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, victim.uid);
  EXPECT_EQ(ReadFileBytes(sticky / "ZV2.NEW"), RecordBytes(defaultFilterRecord));
}

// Another user holds every fixed free name, ZV2.NEW to ZV2.N99: the list
// goes under a unique name made as mkstemp makes one, and row 21 names it.
TEST_F(StickySaves, EveryFreeNameTakenGivesAUniqueNameThatRow21Names) {
  ASSERT_TRUE(AsUser(other, [&] {
    WriteFileBytes(sticky / "ZV2.CFG", RecordBytes(theirs));
    for (int n = 0; n < 100; ++n) {
      std::string name = "ZV2.NEW";
      if (n > 0) {
        std::string digits = std::to_string(n);
        name.replace(name.size() - digits.size(), digits.size(), digits);
      }
      if (symlink("/dev/zero", (sticky / name).c_str()) != 0) return false;
    }
    return chmod((sticky / "ZV2.CFG").c_str(), 0666) == 0;
  }));
  std::vector<std::string> before = Entries(sticky);
  std::string row21;
  ASSERT_EQ(EditAsVictim({KeyF10}, row21), 99);
  // "ZV2.CFG can't be replaced. Write ZVxxxxxx.NEW or Abandon? "
  const std::string start = "ZV2.CFG can't be replaced. Write ";
  ASSERT_EQ(row21.substr(0, start.size()), start) << row21;
  EXPECT_EQ(row21.substr(start.size(), 2), "ZV");
  EXPECT_EQ(row21.substr(start.size() + 8, 17), ".NEW or Abandon? ");
  EXPECT_EQ(EditAsVictim({KeyF10, 'w'}, row21), 0);
  std::string offered = row21.substr(start.size(), 12);
  std::vector<std::string> after = Entries(sticky);
  ASSERT_EQ(after.size(), before.size() + 1);
  std::string written;
  for (const std::string& name : after)
    if (std::find(before.begin(), before.end(), name) == before.end()) written = name;
  EXPECT_EQ(written, offered) << "row 21 named " << offered;
  EXPECT_EQ(ReadFileBytes(sticky / written), RecordBytes(defaultFilterRecord));
  struct stat st {};
  ASSERT_EQ(lstat((sticky / written).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, victim.uid);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
