// The commit point decides the exit code: a SIGTERM at any moment of a run
// of STOWMAIL or ZVCONV either comes before the change is final (the run
// ends by the signal and the file is as it was) or waits for the exit (the
// run ends 0 and the change is there); never a stored block or list with a
// failed run, which a reader or a script would repeat. And a failure after
// the rename says that the new list is in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int runs = 300;

struct Timed {
  Outcome outcome;
  Clock::duration took;
};

// Starts the launch and, unless delay is negative, sends SIGTERM after it.
Timed RunSignalled(const Launch& launch, std::chrono::microseconds delay) {
  Clock::time_point start = Clock::now();
  Running running = StartProgram(launch);
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    kill(running.pid, SIGTERM);
  }
  Outcome outcome = FinishProgram(running);
  return Timed{outcome, Clock::now() - start};
}

struct Tally {
  int signalled = 0, finished = 0, violations = 0;
};

// Signals runs made by make at random moments within twice a clean run's
// time; judge tells whether the files fit the exit code.
Tally SignalAtRandom(const std::function<Launch()>& make, const std::function<bool(const Outcome&)>& judge) {
  std::vector<Clock::duration> times;
  for (int i = 0; i < 5; ++i) {
    Timed clean = RunSignalled(make(), std::chrono::microseconds(-1));
    EXPECT_EQ(clean.outcome.Code(), 0) << clean.outcome.out;
    times.push_back(clean.took);
  }
  std::sort(times.begin(), times.end());
  long window = std::chrono::duration_cast<std::chrono::microseconds>(times[times.size() / 2]).count();
  std::mt19937 random(20261225);
  std::uniform_int_distribution<long> delays(0, std::max<long>(1, 2 * window));
  Tally tally;
  for (int run = 0; run < runs; ++run) {
    Timed timed = RunSignalled(make(), std::chrono::microseconds(delays(random)));
    const Outcome& outcome = timed.outcome;
    if (outcome.signal == SIGTERM) ++tally.signalled;
    if (outcome.Code() == 0) ++tally.finished;
    bool known = outcome.signal == SIGTERM || outcome.Code() == 0;
    if (!known || !judge(outcome)) {
      ++tally.violations;
      ADD_FAILURE() << "run " << run << " ended " << outcome.Code() << " with files that do not fit: " << outcome.out;
    }
  }
  return tally;
}

TEST(CommitPoint, StowmailEnds0ExactlyWhenTheBlockIsStored) {
  Sandbox box;
  WriteFileBytes(box.handoff, CrLf(CobwebHandoffHead("2")) + CrLf({"a line", "another line"}));
  const fs::path archive = box.work / "COBWEB.ZV";
  std::string before;
  std::string after;
  auto make = [&] {
    Launch launch = ProgramLaunch("stowmail", {box.handoff.string(), box.work.string()}, {"BIOS_ICA=D2"});
    launch.standardError = "/dev/null";
    return launch;
  };
  // The archive with one block, and with the second one stored.
  WriteFileBytes(archive, "");
  fs::remove(archive);
  ASSERT_EQ(RunProgram(make()).Code(), 0);
  before = ReadFileBytes(archive);
  ASSERT_EQ(RunProgram(make()).Code(), 0);
  after = ReadFileBytes(archive);
  ASSERT_GT(after.size(), before.size());
  Tally tally = SignalAtRandom(
      [&] {
        WriteFileBytes(archive, before);
        return make();
      },
      [&](const Outcome& outcome) {
        std::string now = ReadFileBytes(archive);
        return outcome.Code() == 0 ? now == after : now == before;
      });
  std::printf("[ COMMIT   ] STOWMAIL: %d runs sent SIGTERM, %d ended by it with the archive as it was, %d ended 0 "
              "with the block stored, %d violations\n",
              runs, tally.signalled, tally.finished, tally.violations);
  EXPECT_EQ(tally.violations, 0);
  EXPECT_GT(tally.signalled, 0);
  EXPECT_GT(tally.finished, 0);
}

TEST(CommitPoint, ZvconvEnds0ExactlyWhenTheListIsStored) {
  TempDir work;
  const std::string legacy(3 * 62, '\x05');
  const std::string oldList(110, '\x01');
  auto make = [&] {
    Launch launch = ProgramLaunch("zvconv", {});
    launch.directory = work.path;
    launch.standardError = "/dev/null";
    return launch;
  };
  WriteFileBytes(work.path / "ZV.CFG", legacy);
  ASSERT_EQ(RunProgram(make()).Code(), 0);
  const std::string newList = ReadFileBytes(work.path / "ZV2.CFG");
  ASSERT_EQ(newList.size(), 3 * 110u);
  Tally tally = SignalAtRandom(
      [&] {
        WriteFileBytes(work.path / "ZV2.CFG", oldList);
        return make();
      },
      [&](const Outcome& outcome) {
        std::string now = ReadFileBytes(work.path / "ZV2.CFG");
        bool clean = Entries(work.path) == std::vector<std::string>{"ZV.CFG", "ZV2.CFG"};
        // A kill between naming the new list and its rename may leave the
        // temporary, which the next save sweeps; nothing else.
        if (!clean) {
          for (const std::string& name : Entries(work.path))
            if (name != "ZV.CFG" && name != "ZV2.CFG" && !(name.starts_with("ZV2.CFG.") && name.ends_with(".tmp")))
              return false;
        }
        return outcome.Code() == 0 ? now == newList && clean : now == oldList;
      });
  std::printf("[ COMMIT   ] ZVCONV: %d runs sent SIGTERM, %d ended by it with the old list, %d ended 0 with the new "
              "one, %d violations\n",
              runs, tally.signalled, tally.finished, tally.violations);
  EXPECT_EQ(tally.violations, 0);
  EXPECT_GT(tally.signalled, 0);
  EXPECT_GT(tally.finished, 0);
}

// The directory's flush after the rename fails: the run fails, and says
// that the new list is in place but may not survive a crash.
TEST(CommitPoint, AFailureAfterTheRenameSaysTheNewListIsInPlace) {
  TempDir work;
  WriteFileBytes(work.path / "ZV.CFG", std::string(2 * 62, '\x05'));
  WriteFileBytes(work.path / "ZV2.CFG", std::string(110, '\x01'));
  // fsync 1 is the new list's own, 2 its directory's after the rename.
  Launch launch = ProgramLaunch("zvconv", {}, {"DOSHOST_FAULT=fsync:2:5"});
  launch.directory = work.path;
  launch.keepStandardError = true;
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.Code(), 162);
  EXPECT_EQ(outcome.out.rfind("Runtime error 162 at ", 0), 0u) << outcome.out;
  EXPECT_NE(outcome.err.find("ZV2.CFG holds the new list, but it may not survive a crash"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(fs::file_size(work.path / "ZV2.CFG"), 2 * 110u);
}

}  // namespace
