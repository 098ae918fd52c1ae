// The programs started with no terminal at all (a new session without a
// controlling terminal, output redirected), as a script or a reader does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

struct Detached {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs program with arguments in dir, in a session of its own with no
// controlling terminal, standard input from /dev/null.
Detached RunDetached(const std::string& program, const std::vector<std::string>& args, const fs::path& dir) {
  fs::path out = dir / ".out", err = dir / ".err";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    std::string path = std::string(BIN_DIR) + "/" + program;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Detached result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFileBytes(out), ReadFileBytes(err)};
  fs::remove(out);
  fs::remove(err);
  return result;
}

TEST(NoTerminal, ZvconfigEndsAtOnceWithAMessage) {
  TempDir dir;
  Detached run = RunDetached("zvconfig", {dir.path.string()}, dir.path);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir.path / "ZV2.CFG"));
}

TEST(NoTerminal, ZvconfigDashHIsItsHelp) {
  TempDir dir;
  Detached help = RunDetached("zvconfig", {"--help"}, dir.path);
  Detached h = RunDetached("zvconfig", {"-h"}, dir.path);
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.out.rfind("Usage: zvconfig", 0), 0u) << h.out;
  EXPECT_EQ(h.err, "");
}

TEST(NoTerminal, ZvconfigHelpSaysWhatTheTerminalNeeds) {
  TempDir dir;
  Detached help = RunDetached("zvconfig", {"--help"}, dir.path);
  for (const char* needed : {"80x24", "Esc then 1..9, 0", "Esc Esc 0 is Alt-F10", "Linux console"}) {
    EXPECT_NE(help.out.find(needed), std::string::npos) << needed << " in\n" << help.out;
  }
}

TEST(NoTerminal, ZvconvConvertsSilently) {
  TempDir dir;
  std::ofstream(dir.path / "ZV.CFG", std::ios::binary) << std::string(62, '\0');
  Detached run = RunDetached("zvconv", {}, dir.path);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::file_size(dir.path / "ZV2.CFG"), 110u);
}

}  // namespace
