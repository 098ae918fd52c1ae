// --help and --version: answered only when alone on the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doshost/process/program_args.h"

namespace {

struct Answer {
  bool answered;
  std::string printed;
};

// Sets the arguments (after the program name) and asks the helper.
Answer AskWith(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string program = "zvconfig";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  SetProgramArgs(static_cast<int>(argv.size()), argv.data());
  testing::internal::CaptureStdout();
  bool answered = AnswerInfoArgument("ZVCONFIG", "Usage: zvconfig [DIRECTORY]\n");
  return Answer{answered, testing::internal::GetCapturedStdout()};
}

TEST(AnswerInfoArgument, VersionAloneGivesNameAndVersionLine) {
  Answer answer = AskWith({"--version"});
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.printed, "ZVCONFIG 2.00\n");
}

TEST(AnswerInfoArgument, HelpAloneGivesTheUsageAsIs) {
  Answer answer = AskWith({"--help"});
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.printed, "Usage: zvconfig [DIRECTORY]\n");
}

TEST(AnswerInfoArgument, AnythingElseIsLeftToTheProgramAndPrintsNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},                          // no argument: the current directory
      {"--version", "C:\\DATA"},   // not alone
      {"C:\\DATA", "--help"},      // not alone, and not first
      {"--VERSION"},               // case counts
      {"-h"},                      // no short forms
      {"--help="},                 // not the whole word
      {""},                        // an empty word
  };
  for (const auto& words : cases) {
    Answer answer = AskWith(words);
    std::string shown = words.empty() ? "(none)" : words[0];
    EXPECT_FALSE(answer.answered) << shown;
    EXPECT_EQ(answer.printed, "") << shown;
  }
  // The arguments themselves are untouched for the program.
  AskWith({"--version", "C:\\DATA"});
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "--version");
}

}  // namespace
