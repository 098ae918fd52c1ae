// Another user who may only read an archive holds its lock: the run that
// gives up names the process and the user that hold it. The other user is
// real (a child process under their ids); the run is the program's own, in
// this process, with a short wait. Needs root for the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doshost/files/locked_append.h"
#include "stowmail/stowmail.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

TEST(ArchiveLock, AReaderHoldingTheLockIsNamed) {
  std::optional<TestUser> reader = UnprivilegedTestUser();
  if (!reader) GTEST_SKIP() << "needs root and useradd to run as an unprivileged user";
  Sandbox box{"ARCH"};
  fs::permissions(box.root.path, fs::perms(0755));
  fs::permissions(box.work, fs::perms(0755));
  WriteFileBytes(box.handoff, CrLf(CobwebHandoffHead("1")) + CrLf({"a line"}));
  const fs::path archive = box.work / "COBWEB.ZV";
  const std::string before = "OLD\r\n";
  WriteFileBytes(archive, before);
  fs::permissions(archive, fs::perms(0644));

  // The reader opens the archive read-only, locks it and waits until the
  // test closes the pipe.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    if (!BecomeUser(*reader)) _exit(250);
    int fd = open(archive.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char byte = 'L';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  AppendOptions options;
  options.lockWaitMs = 50;
  ProgramOutcome outcome = RunStowmailWith(box.handoff.string(), box.work.string(), options);
  close(release[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  close(ready[0]);

  EXPECT_EQ(outcome.code, 5);
  const std::string named = "for process " + std::to_string(holder) + " of user zelvane-test (uid " +
                            std::to_string(reader->uid) + "), which holds the lock";
  EXPECT_NE(outcome.err.find(named), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadFileBytes(archive), before);
}

}  // namespace
