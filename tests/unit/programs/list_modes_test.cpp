// The mode of ZV2.CFG on each of the three ways it is written: replaced by
// a rename, rewritten in place (its directory takes no new file), copied
// into (it has a second name). ZVCONV gives it no group or other bit that
// ZV.CFG lacks and never takes the owner's reading or writing away; ZVCONFIG
// keeps the list's mode; a failure on the way puts the old mode back with
// the old list. Run as a real unprivileged user where the tests are root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "conkit/kit.h"
#include "doshost/calls/fault_seam.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

enum class Way { Rename, InPlace, HardLink };

const char* NameOf(Way way) {
  switch (way) {
    case Way::Rename: return "replaced by a rename";
    case Way::InPlace: return "rewritten in place";
    case Way::HardLink: return "copied into its two names";
  }
  return "";
}

const FilterRecord first = MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1});
const FilterRecord second = MakeRecord(Divert, "SECOND", "*", "*", MatchNotApplicable, "*", {2});
const std::string legacy(2 * 62, '\x05');
const std::string oldList = RecordBytes(first) + RecordBytes(second);

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ListModes : public testing::Test {
 protected:
  std::optional<TestUser> user;
  TempDir top;
  fs::path dir = top.path / "LIST";
  void SetUp() override {
    if (geteuid() == 0) {
      user = UnprivilegedTestUser();
      if (!user) GTEST_SKIP() << "root, but no unprivileged user to run as";
      ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);
    }
  }
  void TearDown() override {
    ResetHostFaults();
    Writable();
  }
  // The directory as the way left it, made writable again so that it can go.
  void Writable() {
    if (fs::exists(dir)) {
      EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
    }
  }

  // The user's directory with ZV2.CFG (and ZV.CFG when given a mode), laid
  // out for the way; the directory itself is left as the way needs it.
  void LayDown(Way way, mode_t listMode, std::optional<mode_t> legacyMode) {
    Writable();
    fs::remove_all(dir);
    fs::create_directory(dir);
    WriteFileBytes(dir / "ZV2.CFG", oldList);
    if (legacyMode) WriteFileBytes(dir / "ZV.CFG", legacy);
    if (way == Way::HardLink) fs::create_hard_link(dir / "ZV2.CFG", dir / "OTHER.CFG");
    if (user) {
      for (const fs::path& path : {dir, dir / "ZV2.CFG", dir / "ZV.CFG"}) {
        if (fs::exists(path)) {
          EXPECT_EQ(chown(path.c_str(), user->uid, user->gid), 0);
        }
      }
    }
    EXPECT_EQ(chmod((dir / "ZV2.CFG").c_str(), listMode), 0);
    if (legacyMode) {
      EXPECT_EQ(chmod((dir / "ZV.CFG").c_str(), *legacyMode), 0);
    }
    // The user's own directory, which the user may not write: no new file.
    if (way == Way::InPlace) {
      EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
    }
  }

  // body in a child, as the user where we are root; its exit code.
  template <typename Body>
  int AsTheUser(Body body) {
    return RunInChild(user, [&] {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
      if (std::freopen("/dev/null", "w", stderr) == nullptr) std::abort();
      return body();
    });
  }
};

TEST_F(ListModes, ZvconvNarrowsToZvCfgAndLeavesTheOwnerWriting) {
  struct Case {
    mode_t legacyMode, listMode, expected;
  };
  const Case cases[] = {
      {0600, 0644, 0600},  // a private first-version list stays private
      {0444, 0644, 0644},  // a read-only one gives a list the owner can write
      {0400, 0664, 0600},
      {0640, 0666, 0640},
  };
  int written = 0;
  for (Way way : {Way::Rename, Way::InPlace, Way::HardLink}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(NameOf(way)) + ", ZV.CFG " + Octal(c.legacyMode) + ", ZV2.CFG " + Octal(c.listMode));
      LayDown(way, c.listMode, c.legacyMode);
      EXPECT_EQ(AsTheUser([&] { return RunZvconvIn(dir).code; }), 0);
      EXPECT_EQ(fs::file_size(dir / "ZV2.CFG"), 2 * filterRecordSize);
      EXPECT_EQ(ModeOf(dir / "ZV2.CFG"), c.expected);
      if (way == Way::HardLink) {
        EXPECT_EQ(ReadFileBytes(dir / "OTHER.CFG"), ReadFileBytes(dir / "ZV2.CFG"));
      }
      ++written;
    }
  }
  std::printf("[ MODES    ] ZVCONV: %d lists written three ways, none wider than ZV.CFG, all writable by their "
              "owner\n", written);
}

// A run that fails on the way leaves the old list with its old mode.
TEST_F(ListModes, AFailedConversionPutsTheOldModeBack) {
  struct Case {
    Way way;
    HostOp op;  // the rewrite's write
  };
  for (const Case& c : {Case{Way::InPlace, HostOp::Write}, Case{Way::HardLink, HostOp::Pwrite}}) {
    SCOPED_TRACE(NameOf(c.way));
    LayDown(c.way, 0644, 0600);
    int code = AsTheUser([&] {
      ResetHostFaults();
      InjectHostFault(c.op, 1, ENOSPC);
      return RunZvconvIn(dir).code;
    });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), oldList);
    EXPECT_EQ(ModeOf(dir / "ZV2.CFG"), 0644u);
  }
}

TEST_F(ListModes, ZvconfigKeepsTheListsMode) {
  for (Way way : {Way::Rename, Way::InPlace, Way::HardLink}) {
    for (mode_t mode : {0600, 0640, 0604}) {
      SCOPED_TRACE(std::string(NameOf(way)) + ", ZV2.CFG " + Octal(mode));
      LayDown(way, mode, std::nullopt);
      int code = AsTheUser([&] {
        TestConsole& console = UseTestConsole();
        PressKeyCodes(console, {KeyF9, KeyF10});
        return RunEditorWith(dir.string()).exitCode;
      });
      EXPECT_EQ(code, 0);
      EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), RecordBytes(second));
      EXPECT_EQ(ModeOf(dir / "ZV2.CFG"), mode);
    }
  }
}

}  // namespace
