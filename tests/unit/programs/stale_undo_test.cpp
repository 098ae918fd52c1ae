// A conversion of a list with two names, killed at each point of its
// rewrite, leaves its copy (ZV2.CFG.undo) beside the torn list. What the
// user does next decides what the next run may do: another list copied over
// ZV2.CFG, or a new file under its name, is the user's and stays (the copy
// is set aside and one line says so); a directory copied with cp -a is the
// same list in new inodes, and its torn list comes back whole. Run as a
// real unprivileged user where the tests are root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "doshost/calls/call_table.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/files/hard_link_copy.h"
#include "doshost/process/program_end.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

const FilterRecord first = MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1});
const FilterRecord second = MakeRecord(Divert, "SECOND", "*", "*", MatchNotApplicable, "*", {2});
const FilterRecord mine = MakeRecord(Personal, "MINE", "ME", "*", MatchNotApplicable, "*", {7});
const std::string legacy(3 * 62, '\x05');
const std::string oldList = RecordBytes(first) + RecordBytes(second);
const std::string usersList = RecordBytes(mine) + RecordBytes(mine) + RecordBytes(first);

// The calls that change the list or make its changes durable; the child is
// killed just before the one whose turn comes.
int callsBeforeKill = 0;
HostCallTable plainTable;
void Countdown() {
  if (--callsBeforeKill == 0) raise(SIGKILL);
}
ssize_t KillingPwrite(int fd, const void* bytes, size_t count, off_t offset) {
  Countdown();
  return plainTable.pwrite.call(fd, bytes, count, offset);
}
int KillingTruncate(int fd, off_t length) {
  Countdown();
  return plainTable.ftruncate.call(fd, length);
}
int KillingFsync(int fd) {
  Countdown();
  return plainTable.fsync.call(fd);
}


class StaleUndo : public testing::Test {
 protected:
  std::optional<TestUser> user;
  TempDir top;
  void SetUp() override {
    if (geteuid() == 0) {
      user = UnprivilegedTestUser();
      if (!user) GTEST_SKIP() << "root, but no unprivileged user to run as";
      ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);
    }
  }

  // A directory of the user's with the first version's list and a ZV2.CFG
  // of two names.
  fs::path LayDown(const std::string& name) {
    fs::path dir = top.path / name;
    fs::create_directory(dir);
    WriteFileBytes(dir / "ZV.CFG", legacy);
    EXPECT_EQ(chmod((dir / "ZV.CFG").c_str(), 0600), 0);
    WriteFileBytes(dir / "ZV2.CFG", oldList);
    fs::create_hard_link(dir / "ZV2.CFG", dir / "OTHER.CFG");
    WriteFileBytes(top.path / "USER.CFG", usersList);
    if (user) {
      EXPECT_EQ(std::system(("chown -R " + std::to_string(user->uid) + " " + top.path.string()).c_str()), 0);
    }
    return dir;
  }

  // ZVCONV in dir, killed before the kill-th call that changes the list;
  // true when the kill came before the run's end.
  bool KilledConversion(const fs::path& dir, int kill) {
    bool killed = false;
    RunInChild(user, [&] {
      plainTable = hostCalls;
      hostCalls.pwrite.call = KillingPwrite;
      hostCalls.ftruncate.call = KillingTruncate;
      hostCalls.fsync.call = KillingFsync;
      callsBeforeKill = kill;
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
      return RunZvconvIn(dir).code;
    }, &killed);
    return killed;
  }

  // The user's own commands in dir, then ZVCONFIG opened there and left
  // with keys; gives its exit code and what it said on standard error.
  int NextRun(const fs::path& dir, const std::string& command, std::initializer_list<int> keys, std::string& said) {
    fs::path err = top.path / "said.txt";
    int code = RunInChild(user, [&] {
      if (!command.empty() && std::system(("cd " + dir.string() + " && " + command).c_str()) != 0) return 200;
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 201;
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
      TestConsole& console = UseTestConsole();
      PressKeyCodes(console, keys);
      int exitCode = RunEditorWith(dir.string()).exitCode;
      RunExitHooks();  // as the program's own end does
      return exitCode;
    });
    said = ReadFileBytes(err);
    fs::remove(err);
    return code;
  }
};

TEST_F(StaleUndo, AListTheUserPutThereStaysAndACopiedDirectoryRecovers) {
  struct Case {
    const char* what;
    const char* command;  // the user's, after the kill
    std::initializer_list<int> keys;
  };
  const Case cases[] = {
      {"another list copied over ZV2.CFG", "cp ../USER.CFG ZV2.CFG", {KeyAltF10}},
      {"ZV2.CFG removed and another list copied anew", "rm ZV2.CFG && cp ../USER.CFG ZV2.CFG", {KeyAltF10}},
      {"ZV2.CFG removed, and a new list saved", "rm ZV2.CFG", {KeyF10}},
  };
  int kills = 0, usersKept = 0, recovered = 0, changed = 0;
  for (int kill = 1;; ++kill) {
    SCOPED_TRACE("killed before call " + std::to_string(kill));
    fs::path dir = LayDown("killed");
    if (!KilledConversion(dir, kill)) {
      fs::remove_all(dir);
      break;
    }
    ++kills;
    ASSERT_LT(kill, 100) << "the conversion never ended";
    // A private ZV.CFG: wherever the run died, no byte of the new list was
    // readable by anyone else.
    struct stat list {};
    ASSERT_EQ(stat((dir / "ZV2.CFG").c_str(), &list), 0);
    if (ReadFileBytes(dir / "ZV2.CFG") != oldList) {
      EXPECT_EQ(list.st_mode & 077, 0u);
    }
    struct stat copyStat {};
    if (stat((dir / "ZV2.CFG.undo").c_str(), &copyStat) == 0) {
      EXPECT_EQ(copyStat.st_mode & 077, 0u);
    }
    if (!fs::exists(dir / "ZV2.CFG.undo")) {
      fs::remove_all(dir);
      continue;
    }
    // A directory copied as it was: the copy finds its list by what it holds.
    fs::path copied = top.path / "copied";
    ASSERT_EQ(std::system(("cp -a " + dir.string() + " " + copied.string()).c_str()), 0);
    changed += ReadFileBytes(copied / "ZV2.CFG") != oldList ? 1 : 0;
    std::string said;
    EXPECT_EQ(NextRun(copied, "", {KeyAltF10}, said), 0);
    EXPECT_EQ(ReadFileBytes(copied / "ZV2.CFG"), oldList);
    EXPECT_EQ(ReadFileBytes(copied / "OTHER.CFG"), oldList);
    EXPECT_EQ(Entries(copied), (std::vector<std::string>{"OTHER.CFG", "ZV.CFG", "ZV2.CFG"}));
    EXPECT_EQ(said, "");
    recovered += ReadFileBytes(copied / "ZV2.CFG") == oldList ? 1 : 0;
    fs::remove_all(copied);
    fs::remove_all(dir);

    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      dir = LayDown("killed");
      ASSERT_TRUE(KilledConversion(dir, kill));
      ASSERT_TRUE(fs::exists(dir / "ZV2.CFG.undo"));
      std::string copy = ReadFileBytes(dir / "ZV2.CFG.undo");
      EXPECT_EQ(NextRun(dir, c.command, c.keys, said), 0);
      const std::string expected = c.keys.size() == 1 && *c.keys.begin() == KeyF10
                                       ? RecordBytes(defaultFilterRecord) : usersList;
      EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), expected);
      EXPECT_FALSE(fs::exists(dir / "ZV2.CFG.undo"));
      EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG.undo.1"), copy);
      EXPECT_EQ(said, std::string(program_invocation_short_name) + ": " + (dir / "ZV2.CFG").string() +
                          " is not the list a run cut short was rewriting; left alone, and that run's copy of "
                          "the old list set aside as ZV2.CFG.undo.1\n");
      usersKept += ReadFileBytes(dir / "ZV2.CFG") == expected ? 1 : 0;
      // Said once: the next run finds no copy.
      EXPECT_EQ(NextRun(dir, "", {KeyAltF10}, said), 0);
      EXPECT_EQ(said, "");
      fs::remove_all(dir);
    }
  }
  std::printf("[ KILLS    ] ZVCONV of a list of two names killed at %d points; %d of %d lists the user put there "
              "kept, %d of %d copied directories recovered (%d of them holding the new list or a torn one)\n",
              kills, usersKept, 3 * recovered, recovered, recovered, changed);
  // The kills must have caught the list itself changed, or the walk proved
  // nothing.
  EXPECT_GT(changed, 0);
}

// A copy of the earlier kind (tied to its list by the inode alone) cannot
// tell the user's list from its own: it is kept, and the list left alone.
TEST_F(StaleUndo, ACopyOfTheEarlierKindIsSetAsideWhereANameIsFree) {
  fs::path dir = LayDown("earlier");
  const std::string copy = "ZVUNDO1\n" + std::string(32, '\1') + RecordBytes(second);
  WriteFileBytes(dir / "ZV2.CFG.undo", copy);
  if (user) {
    ASSERT_EQ(chown((dir / "ZV2.CFG.undo").c_str(), user->uid, user->gid), 0);
  }
  ASSERT_EQ(chmod((dir / "ZV2.CFG.undo").c_str(), 0600), 0);
  std::string said;
  EXPECT_EQ(NextRun(dir, "", {KeyAltF10}, said), 0);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), oldList);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG.undo.1"), copy);
  EXPECT_FALSE(fs::exists(dir / "ZV2.CFG.undo"));
  EXPECT_NE(said.find("set aside as ZV2.CFG.undo.1"), std::string::npos) << said;

  // With every name taken the copy stays where it is, and the line says so.
  ASSERT_EQ(std::system(("cd " + dir.string() + " && mv ZV2.CFG.undo.1 ZV2.CFG.undo && for n in $(seq 99); do "
                         ": > ZV2.CFG.undo.$n; done")
                            .c_str()),
            0);
  if (user) {
    ASSERT_EQ(std::system(("chown -R " + std::to_string(user->uid) + " " + dir.string()).c_str()), 0);
  }
  EXPECT_EQ(NextRun(dir, "", {KeyAltF10}, said), 0);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), oldList);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG.undo"), copy);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG.undo.99"), "");
  EXPECT_NE(said.find("stays as ZV2.CFG.undo (no free name to set it aside)"), std::string::npos) << said;
}

// The judge of a list: what a rewrite cut short leaves, and nothing else.
TEST(UndoJudge, TellsATornRewriteFromAnyOtherList) {
  const std::string old = "AAAAAAAA", fresh = "BBBBBB";
  struct Case {
    std::string list;
    bool ours;
  };
  const Case cases[] = {
      {old, true},
      {fresh, true},
      {"BBBAAAAA", true},             // the first write half there
      {"BBBBBBAA", true},             // written, not yet cut to length
      {std::string("BB\0\0\0BAA", 8), true},  // a write the disk had not filled
      {"", false},                    // shorter than both
      {"AAAAAAAAA", false},           // longer than both
      {"BBBBBC", false},              // one byte of neither
      {"CCCCCCCC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(IsOldNewOrBetween(c.list, old, fresh), c.ours);
  }
}

}  // namespace
