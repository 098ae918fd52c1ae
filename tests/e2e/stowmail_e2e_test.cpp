// The real stowmail program, started as a reader or a script starts it: no
// terminal, the reader's signature in BIOS_ICA, the failure report on
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::string Handoff(const std::string& packetId, const std::string& lineCount, const std::vector<std::string>& text) {
  std::vector<std::string> head = CobwebHandoffHead(lineCount);
  head[6] = packetId;
  return CrLf(head) + CrLf(text);
}

const std::string cobwebArchive =
    "Zelvane 2.00 message archive\r\n" + hyphens + "\r\nSource: Cobweb BBS (Tallinn).\r\n" + equals + "\r\n" +
    "From: Ann Smith                       To: Bob Jones\r\n"
    "Conf & Msg Num:     12/4711           Refer Num: 4700\r\n"
    "Subject: Turtle pictures              Posted: 03-14-95 (21:07)\r\n"
    "Save type: DeLuxe\xFD Private/Unread\r\n" +
    hyphens + "\r\nHello Bob,\r\nhere they are.\r\n" + equals + "\r\n";

std::string CobwebHandoff() { return Handoff("COBWEB", "2", {"Hello Bob,", "here they are."}); }

// Every file and directory below root, for "nothing was created".
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFailureReport(const std::string& out, int code) {
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  return std::regex_match(out, std::regex(std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"));
}

class Stowmail : public testing::Test {
 protected:
  void SetUp() override {
    archives = root / "archives";
    fs::create_directory(archives);
    handoff = root / "handoff.txt";
    WriteFileBytes(handoff, CobwebHandoff());
  }

  fs::path Cobweb() const { return archives / "COBWEB.ZV"; }
  Launch Archiving(std::vector<std::string> environment = {"BIOS_ICA=D2"}) const {
    return ProgramLaunch("stowmail", {handoff.string(), archives.string()}, std::move(environment));
  }

  TempDir temp{"stowmail-e2e"};
  fs::path root = temp.path;
  fs::path archives;
  fs::path handoff;
};

TEST_F(Stowmail, ArchivesWithTheReaderSignature) {
  Outcome outcome = RunProgram(Archiving());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadFileBytes(Cobweb()), cobwebArchive);
}

TEST_F(Stowmail, RefusesWithoutTheReaderSignature) {
  for (const char* setting : {"", "BIOS_ICA=", "BIOS_ICA=2D", "BIOS_ICA=D"}) {
    SCOPED_TRACE(setting);
    std::vector<std::string> environment;
    if (*setting != '\0') environment.push_back(setting);
    Outcome outcome = RunProgram(Archiving(environment));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");  // the banner is screen output, not standard output
    EXPECT_TRUE(fs::is_empty(archives));
  }
}

TEST_F(Stowmail, MissingHandoffFileIsError2) {
  Launch launch = Archiving();
  launch.args[0] = (root / "nosuch.txt").string();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_TRUE(IsFailureReport(outcome.out, 2)) << outcome.out;
  EXPECT_TRUE(fs::is_empty(archives));
}

TEST_F(Stowmail, MissingArchiveDirectoryIsError3AndCreatesNothing) {
  std::vector<std::string> before = Tree(root);
  Launch launch = Archiving();
  launch.args[1] = (root / "nodir").string();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_TRUE(IsFailureReport(outcome.out, 3)) << outcome.out;
  EXPECT_EQ(Tree(root), before);
}

// Written on Linux with LF line ends, the file is one line: its packet name
// is empty, as is that of a file whose line 7 is empty. Neither names an
// archive; nothing is made.
TEST_F(Stowmail, NoPacketNameIsError3AndCreatesNothing) {
  std::string lf = CobwebHandoff();
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  std::vector<std::string> head = CobwebHandoffHead("2");
  head[6] = "";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"LF line ends", lf}, {"an empty line 7", CrLf(head) + CrLf({"Hello Bob,", "here they are."})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(handoff, c.bytes);
    std::vector<std::string> before = Tree(root);
    Outcome outcome = RunProgram(Archiving());
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_TRUE(IsFailureReport(outcome.out, 3)) << outcome.out;
    EXPECT_EQ(Tree(root), before);
  }
}

TEST_F(Stowmail, ReadOnlyArchiveIsError5) {
  WriteFileBytes(Cobweb(), "OLD\r\n\x1A");
  fs::permissions(Cobweb(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A superuser may open any file for writing: the archive's open for
  // reading and writing (the sixth: the hand-off's directory, look and
  // file, then the archive's) fails as it does for others.
  Outcome outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=open:6:13"}));
  EXPECT_EQ(outcome.exitCode, 5);
  EXPECT_TRUE(IsFailureReport(outcome.out, 5)) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Cobweb()), "OLD\r\n\x1A");
}

TEST_F(Stowmail, HandoffOnStandardInput) {
  Launch launch = Archiving();
  launch.args[0] = "";
  launch.standardInput = handoff.string();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadFileBytes(Cobweb()), cobwebArchive);
}

TEST_F(Stowmail, PacketIdThatLeavesTheDirectoryIsError3) {
  fs::create_directory(archives / "a");
  std::vector<std::string> before = Tree(root);
  for (const char* id : {"../x", "a/b", "C:X", "a\\b", "..\\..\\x", "AB\x01" "C"}) {
    SCOPED_TRACE(id);
    WriteFileBytes(handoff, Handoff(id, "1", {"text"}));
    Outcome outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSDRIVE_C=" + archives.string()}));
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_TRUE(IsFailureReport(outcome.out, 3)) << outcome.out;
    EXPECT_EQ(Tree(root), before);
  }
}

TEST_F(Stowmail, FullDiskMidBlockLeavesTheArchiveAsItWas) {
  // A message of many lines: longer than what is gathered, its first piece
  // goes to the disk mid-block.
  std::vector<std::string> text(3000, "a line of the message text");
  WriteFileBytes(handoff, Handoff("COBWEB", "3000", text));
  const std::string before = "Zelvane 2.00 message archive\r\nOLD BLOCKS\r\n\x1A";
  WriteFileBytes(Cobweb(), before);
  Outcome outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=pwrite:1:28"}));
  EXPECT_EQ(outcome.exitCode, 101);
  EXPECT_TRUE(IsFailureReport(outcome.out, 101)) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Cobweb()), before);

  fs::remove(Cobweb());
  outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=pwrite:2:28"}));
  EXPECT_EQ(outcome.exitCode, 101);
  EXPECT_FALSE(fs::exists(Cobweb()));
}

// Waits for what the test expects of the running program, with a generous
// limit so a loaded machine cannot make it fail.
template <typename Condition>
bool WaitFor(Condition condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether pid is stopped (not ended) and lets sig in: it has not reached
// its commit point, where no ending signal may turn a stored block into a
// failed run.
bool StoppedLettingIn(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool stopped = false;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) stopped = line.find("T (stopped)") != std::string::npos;
    if (line.rfind("SigBlk:", 0) == 0)
      return stopped && ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) == 0;
  }
  return false;
}

// A hand-off of many lines, whose block goes out in many writes (it is
// longer than what is gathered): the test stops the run as soon as the
// archive has grown, so in the middle of its block, and sends the signal.
// Every signal whose default ends a process ends it at once, after the
// restore; SIGINT is Ctrl-Break, acted on at once too without a screen. A
// stop that came too late (the run at its commit point, or ended) is tried
// again.
TEST_F(Stowmail, SignalMidBlockLeavesTheArchiveAsItWas) {
  std::vector<std::string> lines(30000, std::string(150, 'm'));
  WriteFileBytes(handoff, Handoff("COBWEB", std::to_string(lines.size()), lines));
  const std::string before = "OLD\r\n\x1A";
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU}) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (present ? ", appending" : ", creating"));
      bool midBlock = false;
      Outcome outcome;
      for (int attempt = 0; attempt < 20 && !midBlock; ++attempt) {
        if (present) {
          WriteFileBytes(Cobweb(), before);
        } else {
          fs::remove(Cobweb());
        }
        Running running = StartProgram(Archiving());
        const uintmax_t startSize = present ? before.size() : 0;
        // Looked at without a pause: the block takes milliseconds.
        bool grown = false;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!grown && std::chrono::steady_clock::now() < limit) {
          std::error_code error;
          uintmax_t size = fs::file_size(Cobweb(), error);
          grown = !error && size > startSize;
        }
        kill(running.pid, SIGSTOP);
        waitpid(running.pid, nullptr, WSTOPPED);
        midBlock = grown && StoppedLettingIn(running.pid, sig);
        if (midBlock) kill(running.pid, sig);
        kill(running.pid, SIGCONT);
        outcome = FinishProgram(running);
      }
      ASSERT_TRUE(midBlock) << "no stop landed in the middle of the block";
      if (sig == SIGINT) {
        EXPECT_EQ(outcome.exitCode, 255);
      } else {
        EXPECT_EQ(outcome.signal, sig);
      }
      EXPECT_EQ(outcome.out, "");
      if (present) {
        EXPECT_EQ(ReadFileBytes(Cobweb()), before);
      } else {
        EXPECT_FALSE(fs::exists(Cobweb()));
      }
      // The journal went with the block.
      EXPECT_FALSE(fs::exists(archives / "COBWEB.ZV-journal"));
      EXPECT_TRUE(JournalAttributeOf(Cobweb().string()).empty());
    }
  }
}

// A run died after making its journal, before writing its block; then
// another program appended a line. The next run keeps that line, says so
// on standard error, and appends its own block after it.
TEST_F(Stowmail, ADeadJournalLeavesWhatAnotherProgramAppended) {
  const std::string old = "OLD\r\n";
  const std::string appended = "APPENDED BY ANOTHER PROGRAM\r\n";
  for (bool inAttribute : {true, false}) {
    SCOPED_TRACE(inAttribute ? "journal attribute" : "journal file");
    WriteFileBytes(Cobweb(), old + appended);
    AppendJournal journal = JournalFor(old, "", cobwebArchive);
    if (inAttribute) {
      ASSERT_TRUE(PutJournalAttribute(Cobweb().string(), journal));
    } else {
      int fd = -1;
      ASSERT_FALSE(WriteAppendJournal(Cobweb().string() + "-journal", journal, fd, Here::current()).Failed());
      close(fd);
    }
    Launch launch = Archiving();
    launch.keepStandardError = true;
    Outcome outcome = RunProgram(launch);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::string archive = ReadFileBytes(Cobweb());
    EXPECT_EQ(archive.substr(0, old.size() + appended.size()), old + appended);
    EXPECT_GT(archive.size(), old.size() + appended.size());
    EXPECT_NE(outcome.err.find("the bytes where its block began are not its block's"), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(JournalAttributeOf(Cobweb().string()).empty());
    EXPECT_FALSE(fs::exists(Cobweb().string() + "-journal"));
  }
}

TEST_F(Stowmail, HelpAndVersion) {
  Outcome version = RunProgram(ProgramLaunch("stowmail", {"--version"}));
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "STOWMAIL 2.00\n");
  Outcome help = RunProgram(ProgramLaunch("stowmail", {"--help"}));
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: stowmail HANDOFF-FILE ARCHIVE-DIRECTORY"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("BIOS_ICA=D2"), std::string::npos) << help.out;
}

}  // namespace
