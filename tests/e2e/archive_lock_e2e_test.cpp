// A new archive is private, as a mailbox is: nobody but its owner may open
// it, so nobody else can take its lock and stop the owner's runs. The real
// stowmail as the victim, the other user's try as a real user; needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

class ArchiveLockE2e : public VictimAndOther {
 protected:
  ArchiveLockE2e() : VictimAndOther("zvlock") {}
};

TEST_F(ArchiveLockE2e, ANewArchiveIsOnlyItsOwnersToOpenAndLock) {
  fs::path archives = temp.path / "archives";
  fs::create_directory(archives);
  ASSERT_EQ(chown(archives.c_str(), victim.uid, victim.gid), 0);
  ASSERT_EQ(chmod(archives.c_str(), 0755), 0);
  fs::path handoff = temp.path / "handoff.txt";
  WriteFileBytes(handoff, CrLf(CobwebHandoffHead("1")) + CrLf({"a private line"}));
  ASSERT_EQ(chmod(handoff.c_str(), 0644), 0);

  Launch launch = ProgramLaunch("stowmail", {handoff.string(), archives.string()}, {"BIOS_ICA=D2"});
  launch.user = victim.uid;
  launch.group = victim.gid;
  launch.groups = {victim.gid, SharedTestGroupId()};
  launch.keepStandardError = true;
  Outcome first = RunProgram(launch);
  ASSERT_EQ(first.Code(), 0) << first.err;

  fs::path archive = archives / "COBWEB.ZV";
  struct stat st {};
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, victim.uid);
  EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777);
  EXPECT_EQ(st.st_mode & 0600, 0600u) << std::oct << (st.st_mode & 0777);
  // The other user cannot open it at all, so cannot lock it.
  EXPECT_TRUE(AsUser(other, [&] {
    int fd = open(archive.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EACCES;
  }));
  Outcome second = RunProgram(launch);
  EXPECT_EQ(second.Code(), 0) << second.err;
}

}  // namespace
