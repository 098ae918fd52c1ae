// The options all four programs take: -h, --help and --version, and the
// refusal of any other option, the first option word deciding.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doshost/process/program_args.h"

namespace {

struct Answer {
  int code;
  std::string printed;
  std::string said;
};

// Sets the arguments (after the program name) and asks the helper.
Answer AskWith(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string program = "zvconfig";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  SetProgramArgs(static_cast<int>(argv.size()), argv.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = AnswerProgramOptions("ZVCONFIG", "Usage: zvconfig [DIRECTORY]\n", "zvconfig", "zvconfig [DIRECTORY]");
  std::string printed = testing::internal::GetCapturedStdout();
  return Answer{code, printed, testing::internal::GetCapturedStderr()};
}

const std::string usage = "Usage: zvconfig [DIRECTORY]\n";
const std::string version = "ZVCONFIG 2.00\n";

std::string Refusal(const std::string& shown) {
  return "zvconfig: unknown option " + shown + "; usage: zvconfig [DIRECTORY] (zvconfig --help tells more)\n";
}

TEST(AnswerProgramOptions, TheFirstOptionWordDecides) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string printed;
    std::string said;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"C:\\DATA", "--help"}, 0, usage, ""},       // anywhere
      {{"--version", "-h"}, 0, version, ""},        // the first one
      {{"-x"}, 64, "", Refusal("-x")},
      {{"--foo", "--help"}, 64, "", Refusal("--foo")},
      {{"--VERSION"}, 64, "", Refusal("--VERSION")},  // case counts
      {{"--help="}, 64, "", Refusal("--help=")},      // the whole word
      {{"-H"}, 64, "", Refusal("-H")},
      {{"-\x1B[2J"}, 64, "", Refusal("-?[2J")},       // nothing that acts on the terminal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Answer answer = AskWith(c.words);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.printed, c.printed);
    EXPECT_EQ(answer.said, c.said);
  }
}

TEST(AnswerProgramOptions, WordsThatAreNoOptionsAreLeftToTheProgram) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"C:\\DATA"}, {"-"}, {""}, {"data", "-"}, {"a-b"},
  };
  for (const auto& words : cases) {
    Answer answer = AskWith(words);
    EXPECT_EQ(answer.code, -1) << words.size();
    EXPECT_EQ(answer.printed + answer.said, "");
  }
  // The arguments themselves are untouched for the program.
  AskWith({"-", "C:\\DATA"});
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "-");
}

}  // namespace
