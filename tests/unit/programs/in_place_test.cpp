// A directory the user may not write takes no new file, so a writable list
// in it is rewritten in place; a failure on the way puts the old list back.
// Run as a real unprivileged user: root passes every permission test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "doshost/calls/fault_seam.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_users.h"
#include "zvconfig/editor.h"

namespace fs = std::filesystem;

namespace {

const FilterRecord first = MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1});
const FilterRecord second = MakeRecord(Divert, "SECOND", "*", "*", MatchNotApplicable, "*", {2});
const FilterRecord third = MakeRecord(Delete, "THIRD", "*", "*", MatchNotApplicable, "*", {3});

struct Fault {
  HostOp op;
  int nth;  // 0: none
  int hostErrno;
};

// A directory of root's that the user may only read, holding the user's files.
struct ReadOnlyDirectory {
  TempDir top;
  fs::path list = top.path / "LIST";
  explicit ReadOnlyDirectory(const TestUser& user, const std::vector<std::pair<std::string, std::string>>& files) {
    chmod(top.path.c_str(), 0755);
    fs::create_directory(list);
    chmod(list.c_str(), 0755);
    for (const auto& [name, bytes] : files) {
      WriteFileBytes(list / name, bytes);
      EXPECT_EQ(chown((list / name).c_str(), user.uid, user.gid), 0);
    }
  }
};

// True in the child when the user really cannot make a file there.
bool DirectoryRefusesNewFiles(const fs::path& dir) {
  int fd = open((dir / "PROBE").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == EACCES;
}

class InPlace : public testing::Test {
 protected:
  std::optional<TestUser> user;
  void SetUp() override {
    user = UnprivilegedTestUser();
    if (!user) GTEST_SKIP() << "needs root to run as an unprivileged user";
  }
  void TearDown() override {
    ResetHostFaults();
  }
};

TEST_F(InPlace, ZvconfigRewritesTheListAndPutsItBackOnAFailure) {
  struct Case {
    const char* what;
    Fault fault;
    int exitCode;
    bool newListThere;
  };
  const Case cases[] = {
      {"a clean save", {HostOp::Write, 0, 0}, 0, true},
      {"the first record refused: disk full", {HostOp::Write, 1, ENOSPC}, 101, false},
      {"the records refused: an I/O error", {HostOp::Write, 1, EIO}, 162, false},
      {"the flush fails", {HostOp::Fsync, 1, EIO}, 162, false},
  };
  const std::string oldList = RecordBytes(first) + RecordBytes(second) + RecordBytes(third);
  const std::string newList = RecordBytes(second) + RecordBytes(third);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOnlyDirectory dir(*user, {{"ZV2.CFG", oldList}});
    int code = RunAsUser(*user, [&] {
      if (!DirectoryRefusesNewFiles(dir.list)) return 99;
      TestConsole& console = UseTestConsole();
      // A failed save asks to write the list beside it: A gives it up.
      PressKeyCodes(console, {KeyF9, KeyF10, 'A'});
      ResetHostFaults();
      if (c.fault.nth != 0) InjectHostFault(c.fault.op, c.fault.nth, c.fault.hostErrno);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
      return RunEditorWith(dir.list.string()).exitCode;
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(ReadFileBytes(dir.list / "ZV2.CFG"), c.newListThere ? newList : oldList);
    EXPECT_EQ(Entries(dir.list), std::vector<std::string>{"ZV2.CFG"});
  }
}

// Another's list the user may not write opens as a new list; saving asks,
// and W puts the edits beside it only where the directory takes a file.
TEST_F(InPlace, ZvconfigAsksForAListOfAnothersAndKeepsTheEdits) {
  const std::string theirList = RecordBytes(first);
  TempDir top;
  chmod(top.path.c_str(), 0755);
  fs::path list = top.path / "LIST";
  fs::create_directory(list);
  ASSERT_EQ(chown(list.c_str(), user->uid, user->gid), 0);
  WriteFileBytes(list / "ZV2.CFG", theirList);
  chmod((list / "ZV2.CFG").c_str(), 0444);
  int code = RunAsUser(*user, [&] {
    TestConsole& console = UseTestConsole();
    PressKeyCodes(console, {KeyF10, 'x', 'W'});
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    EditorRun run = RunEditorWith(list.string());
    return run.exitCode == 0 && console.tones.size() == 1 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(list / "ZV2.CFG"), theirList);
  EXPECT_EQ(ReadFileBytes(list / "ZV2.NEW"), RecordBytes(defaultFilterRecord));
}

TEST_F(InPlace, ZvconvRewritesZv2CfgAndPutsItBackOnAFailure) {
  const std::string legacy(2 * 62, '\x05');
  const std::string oldList = RecordBytes(third);
  for (const Fault& fault : {Fault{HostOp::Write, 0, 0}, Fault{HostOp::Write, 1, ENOSPC}}) {
    SCOPED_TRACE(fault.nth == 0 ? "a clean run" : "the write refused");
    ReadOnlyDirectory dir(*user, {{"ZV.CFG", legacy}, {"ZV2.CFG", oldList}});
    int code = RunAsUser(*user, [&] {
      if (!DirectoryRefusesNewFiles(dir.list)) return 99;
      ResetHostFaults();
      if (fault.nth != 0) InjectHostFault(fault.op, fault.nth, fault.hostErrno);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
      return RunZvconvIn(dir.list).code;
    });
    EXPECT_EQ(code, fault.nth == 0 ? 0 : 101);
    std::string after = ReadFileBytes(dir.list / "ZV2.CFG");
    if (fault.nth == 0) {
      EXPECT_EQ(after.size(), 2 * filterRecordSize);
    } else {
      EXPECT_EQ(after, oldList);
    }
    EXPECT_EQ(ReadFileBytes(dir.list / "ZV.CFG"), legacy);
    EXPECT_EQ(Entries(dir.list), (std::vector<std::string>{"ZV.CFG", "ZV2.CFG"}));
  }
}

}  // namespace
