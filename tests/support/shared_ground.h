// The ground of the shared-directory cases: a directory that others may
// write (sticky and world-writable, or the group's, set-group-id and
// writable by the group both test users are in), and the victim's private
// directory and file that a planted name must never reach.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

// parent/sticky for 01777, parent/group for a group mode, made anew; empty
// when it could not be made so.
inline std::filesystem::path MakeSharedDirectory(const std::filesystem::path& parent, mode_t mode) {
  std::filesystem::path dir = parent / (mode == 01777 ? "sticky" : "group");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  if (chown(dir.c_str(), 0, mode == 01777 ? 0 : SharedTestGroupId()) != 0) return {};
  if (chmod(dir.c_str(), mode) != 0) return {};
  return dir;
}

// parent/own (0700, the victim's) holding PRIVATE.TXT (0600) with bytes;
// its path, or empty when it could not be made.
inline std::filesystem::path MakeVictimsPrivateFile(const std::filesystem::path& parent, const TestUser& victim,
                                                    const std::string& bytes) {
  std::filesystem::path own = parent / "own";
  std::filesystem::create_directory(own);
  if (chown(own.c_str(), victim.uid, victim.gid) != 0 || chmod(own.c_str(), 0700) != 0) return {};
  std::filesystem::path privateFile = own / "PRIVATE.TXT";
  bool made = AsUser(victim, [&] {
    WriteFileBytes(privateFile, bytes);
    return chmod(privateFile.c_str(), 0600) == 0;
  });
  return made ? privateFile : std::filesystem::path();
}

// The fixture of the cases run as the victim and another user: both users
// made, and a directory of the test's own that both may enter. Skipped
// without root; a derived SetUp calls this one first and stops when
// IsSkipped() or HasFatalFailure().
class VictimAndOther : public testing::Test {
 protected:
  explicit VictimAndOther(const char* tempPrefix) : temp(tempPrefix) {}

  void SetUp() override {
    if (!EnsureTestUser("zvvictim", victim) || !EnsureTestUser("zvother", other))
      GTEST_SKIP() << "needs root and useradd to run as two unprivileged users";
    std::filesystem::permissions(temp.path, std::filesystem::perms(0755));
  }

  // The directory of the given mode: sticky and world-writable, or the
  // group's (set-group-id, writable by the group both users are in).
  std::filesystem::path SharedDir(mode_t mode) {
    std::filesystem::path dir = MakeSharedDirectory(temp.path, mode);
    if (dir.empty()) ADD_FAILURE() << "the shared directory could not be made";
    return dir;
  }

  // program run as the victim (in the shared group too) from directory,
  // with BIOS_ICA=D2 and its standard error kept; ended by force after
  // guardSeconds, which timedOut then says.
  Outcome RunProgramAsVictim(const std::string& program, std::vector<std::string> args,
                             const std::filesystem::path& directory, bool& timedOut) {
    constexpr int guardSeconds = 30;
    Launch launch = ProgramLaunch(program, std::move(args), {"BIOS_ICA=D2"});
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid, SharedTestGroupId()};
    launch.directory = directory;
    launch.keepStandardError = true;
    timedOut = false;
    return FinishProgramWithin(StartProgram(launch), guardSeconds, timedOut);
  }

  TempDir temp;
  TestUser victim;
  TestUser other;
};

// The same with the victim's private file (MakeVictimsPrivateFile) made at
// the start: what a planted or swapped link aims at.
class VictimAndPrivateFile : public VictimAndOther {
 protected:
  explicit VictimAndPrivateFile(const char* tempPrefix) : VictimAndOther(tempPrefix) {}

  void SetUp() override {
    VictimAndOther::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    privateFile = MakeVictimsPrivateFile(temp.path, victim, privateBytes);
    ASSERT_FALSE(privateFile.empty());
    own = privateFile.parent_path();
  }

  const std::string privateBytes = "the victim's private notes, never to be read or overwritten\r\n";
  std::filesystem::path privateFile;
  std::filesystem::path own;  // the victim's own directory, which holds it
};
