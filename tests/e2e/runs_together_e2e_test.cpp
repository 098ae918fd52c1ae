// The real programs not alone: many STOWMAIL runs onto one archive at once,
// runs killed at random moments, programs started with standard descriptors
// closed, and the installed programs that do not obey the fault seam.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/dos_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> readerActive = {"BIOS_ICA=D2"};

// A hand-off file for message number n of the COBWEB packet with lines text
// lines, each naming the message, so that every block is told apart.
std::string Handoff(int n, int lines) {
  std::string text = CrLf({"DeLuxe2 message hand-off", "Cobweb BBS", "-", "Tallinn", "-", "-", "COBWEB", "12",
                           std::to_string(n), "*", "03-14-95", "21:07", "Bob Jones", "Ann Smith",
                           "message " + std::to_string(n), "4700", std::to_string(lines)});
  for (int i = 0; i < lines; ++i) text += "message " + std::to_string(n) + ", line " + std::to_string(i) + "\r\n";
  return text;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class RunsTogether : public testing::Test {
 protected:
  Sandbox box{"ARCH"};
  fs::path Archive() const { return box.work / "COBWEB.ZV"; }

  fs::path HandoffFile(int n, int lines) const {
    fs::path path = box.root.path / ("HANDOFF" + std::to_string(n) + ".TXT");
    if (!fs::exists(path)) WriteFileBytes(path, Handoff(n, lines));
    return path;
  }

  Launch Archiving(int n, int lines, const fs::path& into) const {
    return ProgramLaunch("stowmail", {HandoffFile(n, lines).string(), into.string()}, readerActive);
  }

  // The header and the block of message n, from a run alone into a new archive.
  void HeaderAndBlock(int n, int lines, std::string& header, std::string& block) const {
    TempDir alone;
    Outcome outcome = RunProgram(Archiving(n, lines, alone.path));
    ASSERT_EQ(outcome.exitCode, 0);
    std::string archive = ReadFileBytes(alone.path / "COBWEB.ZV");
    size_t headerEnd = 0;
    for (int line = 0; line < 4; ++line) headerEnd = archive.find("\r\n", headerEnd) + 2;
    header = archive.substr(0, headerEnd);
    block = archive.substr(headerEnd);
  }
};

// Dozens of runs started together onto a new and onto an existing archive:
// every block whole and once, the header once, nothing else.
TEST_F(RunsTogether, EveryBlockWholeAndOnceAndTheHeaderOnce) {
  constexpr int runs = 40;
  constexpr int lines = 300;  // a block of about 10 kB: several buffers each
  std::string header;
  std::vector<std::string> blocks(runs);
  for (int n = 0; n < runs; ++n) HeaderAndBlock(n, lines, header, blocks[n]);
  const std::string existing = header + "an older block\r\n\x1A";

  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "onto an existing archive" : "onto a new archive");
    fs::remove(Archive());
    if (present) WriteFileBytes(Archive(), existing);
    std::vector<Running> running;
    for (int n = 0; n < runs; ++n) running.push_back(StartProgram(Archiving(n, lines, box.work)));
    for (Running& run : running) {
      Outcome outcome = FinishProgram(run);
      EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    }
    std::string archive = ReadFileBytes(Archive());
    std::string start = present ? existing.substr(0, existing.size() - 1) : header;
    ASSERT_EQ(archive.substr(0, start.size()), start);
    EXPECT_EQ(Count(archive, "Zelvane 2.00"), 1u);
    size_t total = start.size();
    for (int n = 0; n < runs; ++n) {
      EXPECT_EQ(Count(archive, blocks[n]), 1u) << "message " << n;
      total += blocks[n].size();
    }
    EXPECT_EQ(archive.size(), total);  // so nothing cut, doubled or interleaved
    EXPECT_EQ(Entries(box.work), std::vector<std::string>{"COBWEB.ZV"});
  }
}

// SIGKILL at random moments of a long run: the next run finds the archive
// with no partial block, the killed run's block whole or absent.
TEST_F(RunsTogether, KilledRunsLeaveNoPartialBlock) {
  constexpr int lines = 20000;  // about 600 kB
  std::string header, killedBlock, nextBlock;
  HeaderAndBlock(1, lines, header, killedBlock);
  HeaderAndBlock(2, 3, header, nextBlock);
  // How long a whole run takes here, so the kills spread over all of it.
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  ASSERT_EQ(RunProgram(Archiving(1, lines, box.root.path)).exitCode, 0);
  clock_gettime(CLOCK_MONOTONIC, &after);
  long runMicros = (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_nsec - before.tv_nsec) / 1000;
  std::mt19937 random(12);
  std::uniform_int_distribution<long> moment(0, runMicros);

  int kills = 0, blocksKept = 0;
  for (bool present : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE((present ? "appending, kill " : "creating, kill ") + std::to_string(round));
      fs::remove(Archive());
      const std::string existing = header + "an older block\r\n\x1A";
      if (present) WriteFileBytes(Archive(), existing);
      Running running = StartProgram(Archiving(1, lines, box.work));
      long wait = moment(random);
      timespec pause{wait / 1000000, (wait % 1000000) * 1000};
      nanosleep(&pause, nullptr);
      kill(running.pid, SIGKILL);
      Outcome killed = FinishProgram(running);
      kills += killed.signal == SIGKILL;

      ASSERT_EQ(RunProgram(Archiving(2, 3, box.work)).exitCode, 0);
      std::string archive = ReadFileBytes(Archive());
      std::string start = present ? existing.substr(0, existing.size() - 1) : header;
      bool kept = archive == start + killedBlock + nextBlock;
      blocksKept += kept;
      EXPECT_TRUE(kept || archive == start + nextBlock) << archive.size() << " bytes";
      EXPECT_EQ(Entries(box.work), std::vector<std::string>{"COBWEB.ZV"});
    }
  }
  std::printf("[ KILLS    ] %d runs killed, %d of their blocks complete before the kill, no partial block\n", kills,
              blocksKept);
  EXPECT_GT(kills, 0);  // or the kills proved nothing
}

// A program started with standard output (or input) closed: what it opens
// first must not become its standard output, where the failure report goes.
TEST_F(RunsTogether, ClosedStandardDescriptorsTakeNoData) {
  struct Case {
    const char* what;
    std::vector<int> closed;
  };
  const Case cases[] = {{"output closed", {1}}, {"input and output closed", {0, 1}}, {"all three closed", {0, 1, 2}}};
  const std::string legacy(130, '\x07');  // two records and a piece: error 100 after the opens
  const std::string existing = "an older block\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(box.root.path / "ZV.CFG", legacy);
    fs::remove(box.root.path / "ZV2.CFG");
    Launch convert = ProgramLaunch("zvconv", {});
    convert.directory = box.root.path;
    convert.closedDescriptors = c.closed;
    EXPECT_EQ(RunProgram(convert).exitCode, 100);
    EXPECT_EQ(ReadFileBytes(box.root.path / "ZV.CFG"), legacy);
    EXPECT_FALSE(fs::exists(box.root.path / "ZV2.CFG"));

    // The archive's flush (its fdatasync, after the journal's fsync) fails:
    // the report must not land in the archive.
    WriteFileBytes(Archive(), existing);
    Launch archiving = Archiving(3, 2, box.work);
    archiving.environment.push_back("DOSHOST_FAULT=fdatasync:1:5");
    archiving.closedDescriptors = c.closed;
    EXPECT_EQ(RunProgram(archiving).exitCode, 162);
    EXPECT_EQ(ReadFileBytes(Archive()), existing);
  }
}

// The installed programs do not obey DOSHOST_FAULT; the test build's do.
TEST_F(RunsTogether, OnlyTheTestProgramsObeyTheFaultSeam) {
  for (const char* binDirectory : {BIN_DIR, INSTALLED_BIN_DIR}) {
    bool installed = std::string(binDirectory) == INSTALLED_BIN_DIR;
    SCOPED_TRACE(installed ? "installed program" : "test program");
    WriteFileBytes(box.root.path / "ZV.CFG", "");
    fs::remove(box.root.path / "ZV2.CFG");
    Launch convert = ProgramLaunch("zvconv", {}, {"DOSHOST_FAULT=open:2:2"});
    convert.directory = box.root.path;
    convert.binDirectory = binDirectory;
    Outcome outcome = RunProgram(convert);
    EXPECT_EQ(outcome.exitCode, installed ? 0 : 2) << outcome.out;
    EXPECT_EQ(fs::exists(box.root.path / "ZV2.CFG"), installed);
  }
}

}  // namespace
