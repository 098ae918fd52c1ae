// The hand-off is taken before the archive is locked: a FIFO whose writer
// stalls holds back only its own run, never another run on the same
// archive; a FIFO opened before its writer waits for the writer, as a
// pipe's reader does. Real stowmail runs; the hang guard measures nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int hangGuardSeconds = 30;

std::string Message(const std::string& line) { return CrLf(CobwebHandoffHead("1")) + CrLf({line}); }

class HandoffReading : public testing::Test {
 protected:
  void SetUp() override {
    archives = temp.path / "archives";
    fs::create_directory(archives);
    fifo = temp.path / "handoff.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }

  Launch Archiving(const fs::path& handoff) const {
    Launch launch = ProgramLaunch("stowmail", {handoff.string(), archives.string()}, {"BIOS_ICA=D2"});
    launch.keepStandardError = true;
    return launch;
  }

  // Whether pid has the FIFO open: it is in its wait for the writer.
  bool HoldsFifo(pid_t pid) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code unreadable;
      if (fs::read_symlink(entry.path(), unreadable) == fifo) return true;
    }
    return false;
  }

  bool WaitUntilHoldsFifo(pid_t pid) const {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(hangGuardSeconds);
    while (!HoldsFifo(pid)) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The writer's end, opened only while the run holds the reader's (a
  // blocking open would wait for a run that has ended).
  int OpenWriter() const {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
  }

  TempDir temp{"zvhandoff"};
  fs::path archives;
  fs::path fifo;
};

TEST_F(HandoffReading, AStalledFifoWriterHoldsBackOnlyItsOwnRun) {
  // The first run's writer has opened the FIFO and sent the head and the
  // first line of the text, not the second.
  Running stalled = StartProgram(Archiving(fifo));
  ASSERT_TRUE(WaitUntilHoldsFifo(stalled.pid));
  int writer = OpenWriter();
  ASSERT_GE(writer, 0);
  const std::string first = CrLf(CobwebHandoffHead("2")) + CrLf({"the stalled message"});
  const std::string rest = CrLf({"its second line"});
  ASSERT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));

  // Meanwhile another run archives into the same archive: the stalled one
  // holds no lock.
  fs::path handoff = temp.path / "handoff.txt";
  WriteFileBytes(handoff, Message("the other message"));
  bool timedOut = false;
  Outcome other = FinishProgramWithin(StartProgram(Archiving(handoff)), hangGuardSeconds, timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(other.Code(), 0) << other.err;
  EXPECT_NE(ReadFileBytes(archives / "COBWEB.ZV").find("the other message"), std::string::npos);

  // The writer goes on; its run archives too, after the other.
  ASSERT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(writer);
  Outcome late = FinishProgramWithin(stalled, hangGuardSeconds, timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(late.Code(), 0) << late.err;
  std::string archive = ReadFileBytes(archives / "COBWEB.ZV");
  size_t otherAt = archive.find("the other message");
  size_t stalledAt = archive.find("the stalled message");
  ASSERT_NE(stalledAt, std::string::npos);
  EXPECT_LT(otherAt, stalledAt);
  EXPECT_NE(archive.find("its second line", stalledAt), std::string::npos);
}

TEST_F(HandoffReading, AFifoOpenedBeforeItsWriterWaitsForIt) {
  Running running = StartProgram(Archiving(fifo));
  ASSERT_TRUE(WaitUntilHoldsFifo(running.pid));
  int writer = OpenWriter();
  ASSERT_GE(writer, 0) << "the run did not wait for its writer";
  const std::string message = Message("written after the run had opened the FIFO");
  ASSERT_EQ(write(writer, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  close(writer);
  bool timedOut = false;
  Outcome outcome = FinishProgramWithin(running, hangGuardSeconds, timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(outcome.Code(), 0) << outcome.err;
  EXPECT_NE(ReadFileBytes(archives / "COBWEB.ZV").find("written after the run had opened the FIFO"),
            std::string::npos);
}

// Waiting for a writer is no trap: Ctrl-Break (SIGINT) ends the run with
// 255, and any ending signal with itself, nothing created.
TEST_F(HandoffReading, AWaitForTheWriterEndsOnASignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Running running = StartProgram(Archiving(fifo));
    ASSERT_TRUE(WaitUntilHoldsFifo(running.pid));
    kill(running.pid, sig);
    bool timedOut = false;
    Outcome outcome = FinishProgramWithin(running, hangGuardSeconds, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(outcome.Code(), sig == SIGINT ? 255 : 128 + sig) << outcome.err;
    EXPECT_TRUE(fs::is_empty(archives));
  }
}

}  // namespace
