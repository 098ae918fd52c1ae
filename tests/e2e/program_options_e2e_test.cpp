// The options every program takes, tried as a new user tries them: -h,
// --help, --version and a wrong one, with and without a terminal, in a
// directory where the program would otherwise read and write files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

struct Program {
  std::string name;
  std::string version;  // what --version prints
  std::string usage;    // the start of the usage line
  // The arguments with the option word put in, where without it the
  // program would convert, archive or edit.
  std::vector<std::string> (*arguments)(const std::string& option);
};

const Program programs[] = {
    {"zvconv", "ZVCONV 2.00\n", "zvconv", [](const std::string& o) { return std::vector<std::string>{o}; }},
    {"zvconfig", "ZVCONFIG 2.00\n", "zvconfig [DIRECTORY]",
     [](const std::string& o) { return std::vector<std::string>{".", o}; }},
    {"stowmail", "STOWMAIL 2.00\n", "stowmail HANDOFF-FILE ARCHIVE-DIRECTORY",
     [](const std::string& o) { return std::vector<std::string>{"", "archives", o}; }},
    {"qwkhandoff", "QWKHANDOFF 2.00\n", "qwkhandoff [--wide]",
     [](const std::string& o) { return std::vector<std::string>{"--stow", "archives", "COBWEB.QWK", o}; }},
};

struct OptionCase {
  std::string option;
  enum { Help, Version, Refused } answer;
};

const OptionCase optionCases[] = {
    {"-h", OptionCase::Help},         {"--help", OptionCase::Help},   {"--version", OptionCase::Version},
    {"-x", OptionCase::Refused},      {"--foo", OptionCase::Refused}, {"--HELP", OptionCase::Refused},
};

// What every program would work on: a first-version list, a list, a hand-off
// file on standard input, a packet and an empty archive directory.
void FillWorkDirectory(const fs::path& dir) {
  WriteFileBytes(dir / "ZV.CFG", std::string(62, '\x05'));
  WriteFileBytes(dir / "ZV2.CFG", std::string(110, '\0'));
  WriteFileBytes(dir / "handoff.txt", CrLf(CobwebHandoffHead("1")) + "Hello\r\n");
  WriteFileBytes(dir / "COBWEB.QWK", QwkZip({TestMessage{}}));
  fs::create_directory(dir / "archives");
}

void ExpectAnswer(const Program& program, const OptionCase& c, int code, const std::string& out,
                  const std::string& err) {
  switch (c.answer) {
    case OptionCase::Help:
      EXPECT_EQ(code, 0);
      EXPECT_NE(out.find("Usage: " + program.usage), std::string::npos) << out;
      EXPECT_NE(out.find("--version"), std::string::npos) << out;
      EXPECT_EQ(err, "");
      break;
    case OptionCase::Version:
      EXPECT_EQ(code, 0);
      EXPECT_EQ(out, program.version);
      EXPECT_EQ(err, "");
      break;
    case OptionCase::Refused:
      EXPECT_EQ(code, 64);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind(program.name + ": unknown option " + c.option + "; usage: " + program.usage, 0), 0u) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
      break;
  }
}

TEST(ProgramOptions, AnsweredWithoutATerminalTouchingNoFile) {
  for (const Program& program : programs) {
    for (const OptionCase& c : optionCases) {
      SCOPED_TRACE(program.name + " " + c.option);
      TempDir dir{"options-e2e"};
      FillWorkDirectory(dir.path);
      auto before = Snapshot(dir.path);
      Launch launch = ProgramLaunch(program.name, program.arguments(c.option), {"BIOS_ICA=D2"});
      launch.directory = dir.path;
      launch.standardInput = (dir.path / "handoff.txt").string();
      launch.keepStandardError = true;
      Outcome outcome = RunProgram(launch);
      ExpectAnswer(program, c, outcome.Code(), outcome.out, outcome.err);
      EXPECT_EQ(Snapshot(dir.path), before);
    }
  }
}

TEST(ProgramOptions, AnsweredOnATerminalTouchingNoFile) {
  SKIP_WITHOUT_TMUX();
  for (const Program& program : programs) {
    for (const OptionCase& c : optionCases) {
      SCOPED_TRACE(program.name + " " + c.option);
      TmuxTerminal terminal;
      fs::path work = fs::path(terminal.Dir()) / "work";
      fs::create_directory(work);
      FillWorkDirectory(work);
      auto before = Snapshot(work);
      std::string command = TmuxTerminal::Quote(std::string(BIN_DIR) + "/" + program.name);
      for (const std::string& word : program.arguments(c.option)) command.append(" ").append(TmuxTerminal::Quote(word));
      TmuxTerminal::Options options;
      options.workDir = work.string();
      options.environment.push_back("BIOS_ICA=D2");
      ASSERT_TRUE(terminal.Start(command + " <handoff.txt", options));
      int code = terminal.WaitForExit();
      ExpectAnswer(program, c, code, terminal.Stdout(), terminal.Stderr());
      EXPECT_EQ(Snapshot(work), before);
    }
  }
}

// Too few words (STOWMAIL needs both of its own) or one too many is refused
// with the usage line before any file is read or written.
TEST(ProgramOptions, WordsTooFewOrTooManyAreRefusedTouchingNoFile) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string fault;
  } cases[] = {
      {"zvconv", {"extra"}, "an argument too many: extra"},
      {"zvconv", {"--", "--help"}, "an argument too many: --help"},
      {"zvconfig", {".", "extra"}, "an argument too many: extra"},
      {"stowmail", {}, "too few arguments"},
      {"stowmail", {"handoff.txt"}, "too few arguments"},
      {"stowmail", {"handoff.txt", "archives", "more"}, "an argument too many: more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.words.size()));
    const Program* program = nullptr;
    for (const Program& p : programs)
      if (p.name == c.name) program = &p;
    ASSERT_NE(program, nullptr);
    TempDir dir{"options-e2e"};
    FillWorkDirectory(dir.path);
    auto before = Snapshot(dir.path);
    Launch launch = ProgramLaunch(c.name, c.words, {"BIOS_ICA=D2"});
    launch.directory = dir.path;
    launch.standardInput = (dir.path / "handoff.txt").string();
    launch.keepStandardError = true;
    Outcome outcome = RunProgram(launch);
    EXPECT_EQ(outcome.Code(), 64);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.name + ": " + c.fault + "; usage: " + program->usage + " (" + c.name + " --help tells more)\n");
    EXPECT_EQ(Snapshot(dir.path), before);
  }
}

// After "--" a word that begins with '-' is STOWMAIL's own: the archive
// directory "-x", and the explicitly empty hand-off argument (standard input).
TEST(ProgramOptions, DoubleDashEndsTheOptions) {
  TempDir dir{"options-e2e"};
  fs::create_directory(dir.path / "-x");
  WriteFileBytes(dir.path / "handoff.txt", CrLf(CobwebHandoffHead("1")) + "Hello\r\n");
  Launch launch = ProgramLaunch("stowmail", {"--", "", "-x"}, {"BIOS_ICA=D2"});
  launch.directory = dir.path;
  launch.standardInput = (dir.path / "handoff.txt").string();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_TRUE(fs::exists(dir.path / "-x" / "COBWEB.ZV"));
}

// ZVCONFIG's valued option takes its value after '=' as after a blank, and
// "--" makes a word that begins with '-' the directory.
TEST(ProgramOptions, ZvconfigLoadEqualsFileAndDoubleDash) {
  TempDir dir{"options-e2e"};
  fs::copy_file(fs::path(DEMO_DIR) / "ZV2.CFG", dir.path / "ZV2.CFG");
  Launch dump = ProgramLaunch("zvconfig", {"--dump", "."});
  dump.directory = dir.path;
  Outcome dumped = RunProgram(dump);
  ASSERT_EQ(dumped.exitCode, 0);
  WriteFileBytes(dir.path / "list.txt", dumped.out);
  fs::create_directory(dir.path / "-x");
  Launch load = ProgramLaunch("zvconfig", {"--load=list.txt", "--", "-x"});
  load.directory = dir.path;
  Outcome loaded = RunProgram(load);
  EXPECT_EQ(loaded.exitCode, 0) << loaded.out;
  EXPECT_EQ(ReadFileBytes(dir.path / "-x" / "ZV2.CFG"), ReadFileBytes(dir.path / "ZV2.CFG"));
}

// Where a lone "-" is an argument it stays one: a directory named "-".
TEST(ProgramOptions, ALoneDashIsNoOption) {
  TempDir dir{"options-e2e"};
  fs::create_directory(dir.path / "-");
  WriteFileBytes(dir.path / "handoff.txt", CrLf(CobwebHandoffHead("1")) + "Hello\r\n");
  Launch launch = ProgramLaunch("stowmail", {"", "-"}, {"BIOS_ICA=D2"});
  launch.directory = dir.path;
  launch.standardInput = (dir.path / "handoff.txt").string();
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_TRUE(fs::exists(dir.path / "-" / "COBWEB.ZV"));
}

}  // namespace
