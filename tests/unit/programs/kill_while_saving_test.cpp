// ZVCONFIG killed with SIGKILL at random moments while it saves, many times
// over: the list on the disk is never anything but the old or the new one.
//
// Each run is a child process that runs the editor in-process with scripted
// keys (F9, then F10); it tells the parent through a pipe when it takes the
// F10, and the parent kills it after a random delay within the time a save
// takes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conkit/kit.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"
#include "tests/support/test_console.h"
#include "tests/support/editor_test_support.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_failures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Hands out the scripted keys and says so on readyFd when the last one goes.
class SignallingConsole : public TestConsole {
 public:
  int readyFd = -1;
  bool PollKey(int timeoutMs, PcKey& key) override {
    bool got = TestConsole::PollKey(timeoutMs, key);
    if (nextKey == keys.size()) {
      char ready = 's';
      if (write(readyFd, &ready, 1) != 1) _exit(98);
    }
    return got;
  }
};

// The child: the editor on dir, marking the first record deleted and saving.
[[noreturn]] void SaveInChild(const std::string& dir, int readyFd) {
  UseTestConsole();
  static SignallingConsole console;
  console.readyFd = readyFd;
  PressKeyCodes(console, {KeyF9, KeyF10});
  consoleBackend = &console;
  std::string program = "zvconfig", argument = dir;
  char* argv[] = {program.data(), argument.data()};
  SetProgramArgs(2, argv);
  SetExitHandler(nullptr);  // the end is the child's own _exit
  InstallEndingSignalHandlers();  // as the program's start does
  EditorState editor;
  SetFailureWords("zvconfig", EditorFailureWords, &editor);
  try {
    HostExit(RunEditor(editor));
  } catch (...) {
  }
  _exit(99);
}

struct ChildEnd {
  bool killed;   // ended by our SIGKILL
  int exitCode;  // when it ended by itself
  Clock::duration saving;  // from the F10 to the end
};

// Runs one save; sends it sig delay after the F10 unless delay is negative.
ChildEnd RunSave(const std::string& dir, std::chrono::microseconds delay, int sig = SIGKILL) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {false, -1, {}};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    SaveInChild(dir, pipeFds[1]);
  }
  close(pipeFds[1]);
  pollfd ready{pipeFds[0], POLLIN, 0};
  char byte;
  bool saving = poll(&ready, 1, 10000) == 1 && read(pipeFds[0], &byte, 1) == 1;
  Clock::time_point start = Clock::now();
  if (saving && delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    kill(pid, sig);
  }
  if (!saving) kill(pid, SIGKILL);  // never came to the F10
  int status = 0;
  waitpid(pid, &status, 0);
  Clock::duration took = Clock::now() - start;
  close(pipeFds[0]);
  bool killed = WIFSIGNALED(status) && WTERMSIG(status) == sig;
  return ChildEnd{killed, WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
}

std::string ListOf(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    FilterRecord r = MakeRecord(static_cast<uint8_t>(1 + i % 5), "USER", "*", "*", 0, "*",
                                {static_cast<int16_t>(i)});
    bytes += RecordBytes(r);
  }
  return bytes;
}

TEST(KillWhileSaving, FileIsAlwaysTheOldOrTheNewList) {
  TempDir dir;
  const fs::path config = dir.path / "ZV2.CFG";
  // 100 records in the slots and 900 kept behind them: 1,000 writes a save,
  // so that the kills land among the writes even where flushing costs nothing.
  const std::string oldList = ListOf(1000);

  // A few saves that run to the end: the new list, and how long a save takes.
  std::string newList;
  std::vector<Clock::duration> times;
  for (int i = 0; i < 7; ++i) {
    WriteFileBytes(config.string(), oldList);
    ChildEnd end = RunSave(dir.path.string(), std::chrono::microseconds(-1));
    ASSERT_FALSE(end.killed);
    ASSERT_EQ(end.exitCode, 0);
    newList = ReadFileBytes(config.string());
    times.push_back(end.saving);
  }
  ASSERT_EQ(newList, oldList.substr(filterRecordSize));
  std::sort(times.begin(), times.end());
  // Within the usual save's time, so that most kills land inside a save.
  auto window = std::chrono::duration_cast<std::chrono::microseconds>(times[times.size() / 2]);

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delays(0, std::max<long>(1, window.count()));
  int killed = 0, killedWithOld = 0, killedWithNew = 0, finished = 0, tempsLeft = 0;
  const int runs = 200;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteFileBytes(config.string(), oldList);
    ChildEnd end = RunSave(dir.path.string(), std::chrono::microseconds(delays(random)));
    std::string after = ReadFileBytes(config.string());
    if (end.killed) {
      ++killed;
      EXPECT_TRUE(after == oldList || after == newList) << after.size() << " bytes";
      if (after == oldList) ++killedWithOld;
      if (after == newList) ++killedWithNew;
    } else {
      ++finished;
      EXPECT_EQ(end.exitCode, 0);
      EXPECT_TRUE(after == newList) << after.size() << " bytes";
    }
    // The new list is written unnamed and named only just before the rename:
    // a kill between the two leaves it, and the next save removes it. A save
    // that finished leaves nothing beside the list.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      std::string name = entry.path().filename().string();
      if (name == "ZV2.CFG") continue;
      EXPECT_TRUE(end.killed && name.starts_with("ZV2.CFG.") && name.ends_with(".tmp")) << name;
      ++tempsLeft;
    }
  }
  WriteFileBytes(config.string(), oldList);
  ASSERT_EQ(RunSave(dir.path.string(), std::chrono::microseconds(-1)).exitCode, 0);
  EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});
  RecordProperty("kills_survived", killed);
  std::printf("[ KILLS    ] %d of %d saves killed within %ld us of the F10 and survived "
              "(%d left the old list, %d the new one); %d finished first; %d temporary files seen after a kill, "
              "none after the next save\n",
              killed, runs, static_cast<long>(window.count()), killedWithOld, killedWithNew, finished, tempsLeft);
  // The kills must have landed on both sides of the moment the new list
  // takes the old one's place, or the walk proved nothing.
  EXPECT_GT(killedWithOld, 0);
  EXPECT_GT(killedWithNew + finished, 0);
}

// The list has a second name, so it is rewritten in place once a copy of
// its old bytes is on the disk. A SIGKILL leaves the copy, and the next
// run's load puts the old list back; a SIGTERM is answered at once by the
// exit hook. Either way both names hold the old list or the new one, and a
// run that ended 0 left the new one.
TEST(KillWhileSaving, AListOfTwoNamesIsTheOldOrTheNewUnderBoth) {
  TempDir dir;
  const fs::path config = dir.path / "ZV2.CFG";
  const fs::path other = dir.path / "OTHER.CFG";
  const std::string oldList = ListOf(1000);
  const std::string newList = oldList.substr(filterRecordSize);
  auto layDown = [&] {
    fs::remove(other);
    WriteFileBytes(config.string(), oldList);
    fs::create_hard_link(config, other);
  };
  std::vector<Clock::duration> times;
  for (int i = 0; i < 5; ++i) {
    layDown();
    ChildEnd end = RunSave(dir.path.string(), std::chrono::microseconds(-1));
    ASSERT_EQ(end.exitCode, 0);
    ASSERT_EQ(ReadFileBytes(other.string()), newList);
    times.push_back(end.saving);
  }
  std::sort(times.begin(), times.end());
  auto window = std::chrono::duration_cast<std::chrono::microseconds>(times[times.size() / 2]);
  std::mt19937 random(20261225);
  // Up to twice a save's time, so that some saves end first.
  std::uniform_int_distribution<long> delays(0, std::max<long>(1, 2 * window.count()));
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    int signalled = 0, putBackNext = 0, withOld = 0, withNew = 0, finished = 0;
    const int runs = 150;
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      layDown();
      ChildEnd end = RunSave(dir.path.string(), std::chrono::microseconds(delays(random)), sig);
      if (end.killed) {
        ++signalled;
        // A signal the program answers comes in before the commit point
        // (the old list put back at once) or waits for the end (exit 0).
        if (sig == SIGTERM) {
          EXPECT_EQ(ReadFileBytes(config.string()), oldList);
        }
      } else {
        ++finished;
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(ReadFileBytes(config.string()), newList);
      }
      // The copy is left only by a kill that cannot be answered.
      if (fs::exists(dir.path / "ZV2.CFG.undo")) {
        EXPECT_EQ(sig, SIGKILL);
        ++putBackNext;
        TestConsole& console = UseTestConsole();
        PressKeyCodes(console, {KeyAltF10});
        EditorRun next = RunEditorWith(dir.path.string());
        EXPECT_EQ(next.exitCode, 0);
      }
      std::string after = ReadFileBytes(config.string());
      EXPECT_EQ(ReadFileBytes(other.string()), after) << "the names differ";
      EXPECT_TRUE(after == oldList || after == newList) << after.size() << " bytes";
      if (after == oldList) ++withOld;
      if (after == newList) ++withNew;
      for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ZV2.CFG" || name == "OTHER.CFG" || (name.starts_with("ZV2.CFG.") && name.ends_with(".tmp")))
            << name;
      }
    }
    std::printf("[ KILLS    ] %s: %d of %d saves of a list of two names signalled within 2 x %ld us, %d put back by "
                "the next load; %d left the old list, %d the new one; %d finished first\n",
                strsignal(sig), signalled, runs, static_cast<long>(window.count()), putBackNext, withOld, withNew,
                finished);
    EXPECT_GT(withOld, 0);
    EXPECT_GT(withNew, 0);
  }
}

}  // namespace
