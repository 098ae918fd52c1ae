// The programs started with no terminal at all (a new session without a
// controlling terminal, output redirected), as a script or a reader does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/program_launcher.h"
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
  Launch launch = ProgramLaunch(program, args);
  launch.directory = dir;
  launch.keepStandardError = true;
  Outcome outcome = RunProgram(launch);
  return Detached{outcome.Code(), outcome.out, outcome.err};
}

TEST(NoTerminal, ZvconfigEndsAtOnceWithAMessage) {
  TempDir dir;
  Detached run = RunDetached("zvconfig", {dir.path.string()}, dir.path);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zvconfig: This program needs a terminal to run in.\n");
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
