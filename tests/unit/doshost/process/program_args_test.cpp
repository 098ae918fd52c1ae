// The options all four programs take: -h, --help and --version, and the
// refusal of any other option, the first option word deciding; "--" ending
// the options; the count of the program's own words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"

namespace {

struct Answer {
  int code;
  std::string printed;
  std::string said;
};

// Sets the arguments (after the program name) and asks the helper, for a
// program that takes from fewest to most words of its own.
Answer AskWith(std::vector<std::string> words, int fewest = 0, int most = 2) {
  std::vector<char*> argv;
  std::string program = "zvconfig";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  SetProgramArgs(static_cast<int>(argv.size()), argv.data());
  SetFailureWords("zvconfig", nullptr);  // as its main starts
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = AnswerProgramOptions(
      CommandLine{"ZVCONFIG", "zvconfig", "Usage: zvconfig [DIRECTORY]\n", "zvconfig [DIRECTORY]", fewest, most});
  std::string printed = testing::internal::GetCapturedStdout();
  std::string said = testing::internal::GetCapturedStderr();
  SetFailureWords(nullptr, nullptr);
  return Answer{code, printed, said};
}

const std::string usage = "Usage: zvconfig [DIRECTORY]\n";
const std::string version = "ZVCONFIG 2.00\n";

std::string Refused(const std::string& fault) {
  return "zvconfig: " + fault + "; usage: zvconfig [DIRECTORY] (zvconfig --help tells more)\n";
}

std::string Refusal(const std::string& shown) { return Refused("unknown option " + shown); }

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
      {{"--help="}, 64, "", Refused("option --help takes no value")},
      {{"--version=2"}, 64, "", Refused("option --version takes no value")},
      {{"--charset=latin1"}, 64, "", Refusal("--charset")},  // the option, not its value
      {{"-h=x"}, 64, "", Refusal("-h=x")},                   // a short option has no =value
      {{"--", "--help"}, -1, "", ""},                        // no option after "--"
      {{"--help", "--"}, 0, usage, ""},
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

TEST(AnswerProgramOptions, DoubleDashEndsTheOptionsAndIsNoWordOfTheProgram) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> own;
  } cases[] = {
      {{"--", "-x"}, {"-x"}},
      {{"a", "--", "--"}, {"a", "--"}},
      {{"--", ""}, {""}},
      {{"--"}, {}},
  };
  for (const Case& c : cases) {
    Answer answer = AskWith(c.words);
    EXPECT_EQ(answer.code, -1) << c.words.size();
    std::vector<std::string> own;
    for (int n = 1; n <= ParamCount(); ++n) own.push_back(ParamStr(n));
    EXPECT_EQ(own, c.own);
  }
}

TEST(AnswerProgramOptions, TooFewOrTooManyWordsAreRefused) {
  struct Case {
    std::vector<std::string> words;
    int fewest, most;
    int code;
    std::string said;
  } cases[] = {
      {{}, 2, 2, 64, Refused("too few arguments")},
      {{"file"}, 2, 2, 64, Refused("too few arguments")},
      {{"file", ""}, 2, 2, -1, ""},  // an empty word given is a word
      {{"", ""}, 2, 2, -1, ""},
      {{"a", "b", "c"}, 2, 2, 64, Refused("an argument too many: c")},
      {{".", "extra"}, 0, 1, 64, Refused("an argument too many: extra")},
      {{"--", "a", "-b"}, 0, 1, 64, Refused("an argument too many: -b")},
      {{"x\x1B[2J"}, 0, 0, 64, Refused("an argument too many: x?[2J")},
      {{"a", "b", "--help"}, 0, 1, 0, ""},  // an answer to an option before the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size());
    Answer answer = AskWith(c.words, c.fewest, c.most);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.said, c.said);
  }
}

}  // namespace
