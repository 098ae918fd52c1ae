// A link swapped in while the victim saves: another user exchanges, in a
// loop with renameat2's RENAME_EXCHANGE, the name ZV2.CFG between a file of
// their own and a link to the victim's private file, while the victim runs
// ZVCONV and ZVCONFIG's save over and over in a sticky and in a group
// directory. With fs.protected_symlinks set to 0 for the test (and put back
// after) only the programs' own rules stand between the link and the
// victim's file: it must never be written. Needs root (the users, the
// setting). It runs alone, in a program of its own (the setting holds for
// the whole machine), and the setting is put back however it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "conkit/kit.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/program_launcher.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_console.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

constexpr int hangGuardSeconds = 30;
constexpr int runsEach = 300;
constexpr char protectedSymlinks[] = "/proc/sys/fs/protected_symlinks";

// The kernel setting for the test's length, put back however the test
// ends. A guardian process outside the test's process tree (forked twice,
// in a session of its own, so that neither a kill of the test nor ctest's
// timeout reaches it) waits for the test process to end, through a
// descriptor of that process, and writes the old value back. The test
// command checks afterwards that it is back.
class KernelSetting {
 public:
  KernelSetting(const char* path, const std::string& value) : path_(path) {
    old_ = ReadFileBytes(path_);
    if (old_.empty() || !StartGuardian()) return;
    WriteFileBytes(path_, value + "\n");
    set_ = ReadFileBytes(path_) == value + "\n";
  }
  ~KernelSetting() {
    if (!old_.empty()) WriteFileBytes(path_, old_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  bool Set() const { return set_; }

 private:
  // False when no guardian could be started: then nothing is changed.
  bool StartGuardian() {
    int test = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (test < 0) return false;
    int ready[2];
    if (pipe(ready) != 0) {
      close(test);
      return false;
    }
    pid_t first = fork();
    if (first == 0) {
      setsid();
      if (fork() != 0) _exit(0);
      close(ready[0]);
      char byte = 'G';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      close(ready[1]);
      pollfd ended{test, POLLIN, 0};
      while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
      int fd = open(path_.c_str(), O_WRONLY);
      if (fd >= 0 && write(fd, old_.data(), old_.size()) == static_cast<ssize_t>(old_.size())) close(fd);
      _exit(0);
    }
    close(test);
    close(ready[1]);
    if (first > 0) waitpid(first, nullptr, 0);
    char byte = 0;
    bool started = first > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return started;
  }

  std::string path_;
  std::string old_;
  bool set_ = false;
};

class SwapRace : public VictimAndPrivateFile {
 protected:
  SwapRace() : VictimAndPrivateFile("zvrace") {}

  // The other user's names in dir, and the loop that swaps them until it
  // is killed.
  pid_t StartSwapping(const fs::path& dir) {
    bool planted = AsUser(other, [&] {
      WriteFileBytes(dir / "ZV2.CFG", std::string(110, '\x01'));
      return chmod((dir / "ZV2.CFG").c_str(), 0666) == 0 && symlink(privateFile.c_str(), (dir / "SWAP").c_str()) == 0;
    });
    if (!planted) return -1;
    pid_t swapper = fork();
    if (swapper == 0) {
      if (!BecomeUser(other)) _exit(250);
      // Ends with the test, however the test ends (set after the change of
      // user, which clears it).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(0);
      int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      for (;;) renameat2(dirFd, "SWAP", dirFd, "ZV2.CFG", RENAME_EXCHANGE);
    }
    return swapper;
  }

  int Zvconv(const fs::path& dir) {
    Launch launch = ProgramLaunch("zvconv", {});
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid, SharedTestGroupId()};
    launch.directory = dir;
    launch.standardError = "/dev/null";
    bool timedOut = false;
    Outcome outcome = FinishProgramWithin(StartProgram(launch), hangGuardSeconds, timedOut);
    return timedOut ? -2 : outcome.Code();
  }

  // ZVCONFIG as the victim: F10, then R for a list changed on disk and W
  // for one that cannot be replaced (each refused with the tone where it
  // has no meaning); whatever the name was at each moment.
  int ZvconfigSave(const fs::path& dir) {
    return RunAsUser(victim, [&] {
      // A load that meets the link says so; the count of codes tells it here.
      if (std::freopen("/dev/null", "w", stderr) == nullptr) return 98;
      TestConsole& console = UseTestConsole();
      PressKeyCodes(console, {KeyF10, 'r', 'w'});
      testing::internal::CaptureStdout();
      EditorRun run = RunEditorWith(dir.string());
      testing::internal::GetCapturedStdout();
      return run.stop == EditorStop::Ended ? run.exitCode : 99;
    });
  }
};

TEST_F(SwapRace, ASwappedLinkNeverRedirectsASave) {
  KernelSetting setting(protectedSymlinks, "0");
  if (!setting.Set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  int redirects = 0, runs = 0;
  for (mode_t mode : {mode_t(01777), mode_t(02775)}) {
    for (bool editor : {false, true}) {
      const char* what = editor ? "ZVCONFIG's save" : "ZVCONV";
      SCOPED_TRACE(std::string(what) + (mode == 01777 ? " in a sticky directory" : " in a group directory"));
      fs::path dir = SharedDir(mode);
      ASSERT_TRUE(AsUser(victim, [&] {
        WriteFileBytes(dir / "ZV.CFG", std::string(62, '\x05'));
        return true;
      }));
      pid_t swapper = StartSwapping(dir);
      ASSERT_GT(swapper, 0);
      std::map<int, int> codes;
      for (int run = 0; run < runsEach; ++run) {
        int code = editor ? ZvconfigSave(dir) : Zvconv(dir);
        ++codes[code];
        ++runs;
        if (ReadFileBytes(privateFile) != privateBytes) {
          ++redirects;
          ADD_FAILURE() << "run " << run << " (exit " << code << ") wrote the victim's file";
          ASSERT_TRUE(AsUser(victim, [&] {
            WriteFileBytes(privateFile, privateBytes);
            return true;
          }));
        }
        // The lists the answers kept, cleared for the next run.
        for (const std::string& name : Entries(dir))
          if (name.starts_with("ZV2.N") || name.starts_with("ZV2.B")) fs::remove(dir / name);
      }
      kill(swapper, SIGKILL);
      waitpid(swapper, nullptr, 0);
      EXPECT_EQ(codes.count(-2), 0u) << "a run did not end";
      std::string summary;
      for (const auto& [code, count] : codes) {
        summary += ' ';
        summary += std::to_string(count) + "x" + std::to_string(code);
      }
      std::printf("[ RACE     ] %s in a %s directory: %d runs, exit codes%s\n", what,
                  mode == 01777 ? "sticky" : "group", runsEach, summary.c_str());
      std::fflush(stdout);  // before the next child copies the buffer
    }
  }
  std::printf("[ RACE     ] %d runs against a swapped link, %d redirects\n", runs, redirects);
  EXPECT_EQ(redirects, 0);
}

}  // namespace
