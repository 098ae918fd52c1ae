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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string hyphens(79, '-');
const std::string equals(79, '=');

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string Handoff(const std::string& packetId, const std::string& lineCount, const std::vector<std::string>& text) {
  return CrLf({"DeLuxe2 message hand-off", "Cobweb BBS", "-", "Tallinn", "-", "-", packetId, "12", "4711", "*",
               "03-14-95", "21:07", "Bob Jones", "Ann Smith", "Turtle pictures", "4700", lineCount}) +
         CrLf(text);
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

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> environment;  // besides PATH
  std::string standardInput = "/dev/null";
};

struct Outcome {
  int exitCode = -1;    // -1 when ended by a signal
  int signal = 0;
  std::string out;      // standard output
};

struct Running {
  pid_t pid;
  int outFd;
};

// Starts the program in a session of its own, so it has no terminal.
Running Start(const Launch& launch) {
  std::string program = std::string(BIN_DIR) + "/stowmail";
  std::vector<std::string> words = {program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return Running{-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // As a reader starts it: no signal ignored or held.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open(launch.standardInput.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  return Running{pid, out[0]};
}

Outcome Finish(Running running) {
  Outcome outcome;
  char buffer[4096];
  ssize_t got;
  while ((got = read(running.outFd, buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<size_t>(got));
  close(running.outFd);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

Outcome RunProgram(const Launch& launch) { return Finish(Start(launch)); }

class Stowmail : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "stowmail-e2e-XXXXXX").string();
    root = mkdtemp(pattern.data());
    archives = root / "archives";
    fs::create_directory(archives);
    handoff = root / "handoff.txt";
    WriteFileBytes(handoff, CobwebHandoff());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path Cobweb() const { return archives / "COBWEB.ZV"; }
  Launch Archiving(std::vector<std::string> environment = {"BIOS_ICA=D2"}) const {
    return Launch{{handoff.string(), archives.string()}, std::move(environment)};
  }

  fs::path root;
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

TEST_F(Stowmail, ReadOnlyArchiveIsError5) {
  WriteFileBytes(Cobweb(), "OLD\r\n\x1A");
  fs::permissions(Cobweb(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A superuser may open any file for writing: the open of the file test
  // (the second open) and the create after it fail as they do for others.
  Outcome outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=open:2:13,open:3:13"}));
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
  // A message of many lines: the first buffer goes to the disk mid-block.
  std::vector<std::string> text(3000, "a line of the message text");
  WriteFileBytes(handoff, Handoff("COBWEB", "3000", text));
  const std::string before = "Zelvane 2.00 message archive\r\nOLD BLOCKS\r\n\x1A";
  WriteFileBytes(Cobweb(), before);
  Outcome outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=write:1:28"}));
  EXPECT_EQ(outcome.exitCode, 101);
  EXPECT_TRUE(IsFailureReport(outcome.out, 101)) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Cobweb()), before);

  fs::remove(Cobweb());
  outcome = RunProgram(Archiving({"BIOS_ICA=D2", "DOSHOST_FAULT=write:2:28"}));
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

// The hand-off file is a pipe that the test fills: the program opens the
// archive, copies the first text line and then waits for the second. A
// signal then meets a run in the middle of its block. SIGTERM and SIGHUP end
// it at once; SIGINT is Ctrl-Break, acted on at the next screen write, which
// comes when the pipe is closed and the missing lines are taken as empty.
TEST_F(Stowmail, SignalMidBlockLeavesTheArchiveAsItWas) {
  fs::path fifo = root / "handoff.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string before = "OLD\r\n\x1A";
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (present ? ", appending" : ", creating"));
      if (present) {
        WriteFileBytes(Cobweb(), before);
      } else {
        fs::remove(Cobweb());
      }
      Launch launch = Archiving();
      launch.args[0] = fifo.string();
      Running running = Start(launch);
      int writer = open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      std::string head = Handoff("COBWEB", "5", {"the first line"});
      ASSERT_EQ(write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
      // The archive is open: the Ctrl-Z is cut off, or the file is there.
      bool opened = WaitFor([&] {
        std::error_code error;
        auto size = fs::file_size(Cobweb(), error);
        return present ? !error && size < before.size() : !error;
      });
      // The signal is pending before the pipe closes, so it is taken before
      // the program can go on to its next screen write.
      kill(running.pid, sig);
      close(writer);
      Outcome outcome = Finish(running);
      ASSERT_TRUE(opened);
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
    }
  }
}

TEST_F(Stowmail, HelpAndVersion) {
  Outcome version = RunProgram(Launch{{"--version"}, {}});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "STOWMAIL 2.00\n");
  Outcome help = RunProgram(Launch{{"--help"}, {}});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: stowmail HANDOFF-FILE ARCHIVE-DIRECTORY"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("BIOS_ICA=D2"), std::string::npos) << help.out;
}

}  // namespace
