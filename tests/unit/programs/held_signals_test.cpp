// STOWMAIL from a hand-off file on the disk and without a terminal holds
// the ending signals instead of handling each: one that comes during the
// run still ends it, with its block taken off, unless it was ignored (or
// held) by whoever started the run.
//
// Each run is a child process that starts as the program does and has the
// signal sent to itself before it reads the hand-off file, so that the
// signal waits through the whole run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "doshost/console/console_backend.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_args.h"
#include "doshost/process/program_end.h"
#include "doshost/process/failure_report.h"
#include "stowmail/stowmail.h"
#include "stowmail/stowmail_failures.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* what;
  int sig;              // 0: none sent
  bool ignoredAtStart;  // as nohup leaves SIGHUP
  bool heldAtStart;     // blocked by the program that started it
  bool ends;            // ended by the signal, the archive as before
};

[[noreturn]] void StowInChild(const std::string& handoff, const std::string& directory, const Case& c) {
  if (c.ignoredAtStart) signal(c.sig, SIG_IGN);
  if (c.heldAtStart) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, c.sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  setenv("BIOS_ICA", "D2", 1);
  std::string program = "stowmail", first = handoff, second = directory;
  char* argv[] = {program.data(), first.data(), second.data()};
  SetProgramArgs(3, argv);
  SetExitHandler(nullptr);  // the end is the child's own _exit
  DeferEndingSignals();     // as the program's start does
  if (c.sig != 0) raise(c.sig);
  StowmailRun run;
  SetFailureWords("stowmail", StowmailFailureWords, &run);
  HostExit(RunStowmail(run, OpenNoTerminalConsole));
}

struct ChildEnd {
  int signal = 0;
  int exitCode = -1;
};

ChildEnd StowInAChild(const std::string& handoff, const fs::path& directory, const Case& c) {
  pid_t child = fork();
  if (child == 0) StowInChild(handoff, directory.string(), c);
  ChildEnd end;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return end;
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

}  // namespace

TEST(HeldSignals, ASignalDuringTheRunEndsItWithTheBlockTakenOff) {
  TempDir dir;
  fs::path handoff = dir.path / "HANDOFF.TXT";
  fs::path archive = dir.path / "COBWEB.ZV";
  WriteFileBytes(handoff, CrLf(CobwebHandoffHead("2")) + CrLf({"a line", "another line"}));
  const std::string before = "OLD\r\n";
  // What a run leaves without a signal: onto the archive, and as a new one.
  WriteFileBytes(archive, before);
  ASSERT_EQ(StowInAChild(handoff.string(), dir.path, Case{"none", 0, false, false, false}).exitCode, 0);
  const std::string appended = ReadFileBytes(archive);
  ASSERT_GT(appended.size(), before.size());
  fs::remove(archive);
  ASSERT_EQ(StowInAChild(handoff.string(), dir.path, Case{"none", 0, false, false, false}).exitCode, 0);
  const std::string created = ReadFileBytes(archive);

  const Case cases[] = {
      {"SIGTERM", SIGTERM, false, false, true},
      {"SIGUSR1", SIGUSR1, false, false, true},
      {"a real-time signal", SIGRTMIN + 3, false, false, true},
      {"SIGTERM ignored at the start", SIGTERM, true, false, true},
      {"SIGHUP ignored at the start", SIGHUP, true, false, false},
      {"SIGUSR2 held at the start", SIGUSR2, false, true, false},
  };
  for (bool present : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (present ? ", appending" : ", creating"));
      if (present) {
        WriteFileBytes(archive, before);
      } else {
        fs::remove(archive);
      }
      ChildEnd end = StowInAChild(handoff.string(), dir.path, c);
      if (c.ends) {
        EXPECT_EQ(end.signal, c.sig);
        if (present) {
          EXPECT_EQ(ReadFileBytes(archive), before);
        } else {
          EXPECT_FALSE(fs::exists(archive));
        }
      } else {
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(ReadFileBytes(archive), present ? appended : created);
      }
    }
  }
}
