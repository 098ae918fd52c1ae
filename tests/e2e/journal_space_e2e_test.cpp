// The archive's extended-attribute space is full (other attributes fill
// its inode and its one attribute block) while the disk has room: the run
// keeps its journal in the journal file instead, and ends 0. When the
// journal file cannot be made either (a directory the user may not write),
// the run says which two places failed, and changes nothing. The real
// stowmail; as an unprivileged user where the test runs as root, since
// root writes any directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

// Fills the attribute space of path with user attributes, in smaller and
// smaller values until not one more byte fits; false when the file system
// does not fill (no limit met).
bool FillAttributeSpace(const fs::path& path) {
  int made = 0;
  bool full = false;
  for (size_t size : {1000u, 200u, 50u, 8u, 1u}) {
    const std::string value(size, 'f');
    for (;;) {
      std::string name = "user.fill" + std::to_string(made);
      if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), XATTR_CREATE) == 0) {
        if (++made > 20000) return false;
        continue;
      }
      if (errno != ENOSPC && errno != E2BIG) return false;
      full = true;
      break;
    }
  }
  return full;
}

class JournalSpace : public testing::Test {
 protected:
  void SetUp() override {
    archives = temp.path / "archives";
    fs::create_directory(archives);
    handoff = temp.path / "handoff.txt";
    WriteFileBytes(handoff, CrLf(CobwebHandoffHead("1")) + CrLf({"a line"}));
    if (geteuid() == 0) {
      user = UnprivilegedTestUser();
      if (!user) GTEST_SKIP() << "needs useradd to run as an unprivileged user";
      fs::permissions(temp.path, fs::perms(0755));
      fs::permissions(handoff, fs::perms(0644));
      ASSERT_EQ(chown(archives.c_str(), user->uid, user->gid), 0);
    }
    WriteFileBytes(Archive(), before);
    if (user) {
      ASSERT_EQ(chown(Archive().c_str(), user->uid, user->gid), 0);
    }
    if (!FillAttributeSpace(Archive())) GTEST_SKIP() << "this file system never fills a file's attribute space";
  }

  fs::path Archive() const { return archives / "COBWEB.ZV"; }

  Outcome Run() {
    Launch launch = ProgramLaunch("stowmail", {handoff.string(), archives.string()}, {"BIOS_ICA=D2"});
    if (user) {
      launch.user = user->uid;
      launch.group = user->gid;
      launch.groups = {user->gid};
    }
    launch.keepStandardError = true;
    return RunProgram(launch);
  }

  TempDir temp{"zvxattr"};
  fs::path archives;
  fs::path handoff;
  std::optional<TestUser> user;
  const std::string before = "OLD\r\n";
};

TEST_F(JournalSpace, AFullAttributeSpaceFallsBackToTheJournalFile) {
  Outcome outcome = Run();
  EXPECT_EQ(outcome.Code(), 0) << outcome.err;
  std::string archive = ReadFileBytes(Archive());
  EXPECT_EQ(archive.substr(0, before.size()), before);
  EXPECT_NE(archive.find("a line"), std::string::npos);
  EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
  EXPECT_TRUE(JournalAttributeOf(Archive().string()).empty());
  // The other attributes are not this run's to touch.
  EXPECT_GE(getxattr(Archive().c_str(), "user.fill0", nullptr, 0), 0);
}

TEST_F(JournalSpace, WhenTheJournalFileCannotBeMadeEitherBothAreSaid) {
  fs::permissions(archives, fs::perms(0555));
  Outcome outcome = Run();
  fs::permissions(archives, fs::perms(0755));
  EXPECT_EQ(outcome.Code(), 5) << outcome.err;
  EXPECT_NE(outcome.err.find("has no room for its journal in its extended-attribute space, and the journal file"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadFileBytes(Archive()), before);
  EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
}

}  // namespace
