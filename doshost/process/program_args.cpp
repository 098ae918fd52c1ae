#include "doshost/process/program_args.h"

#include <cstdio>
#include <vector>

#include "doshost/process/failure_report.h"

// The words the program was started with, as DOS gives them.
struct ProgramArgs {
  std::vector<std::string> words;
};
static ProgramArgs programArgs;

void SetProgramArgs(int argc, char** argv) {
  programArgs.words.clear();
  // Starts after argv[0], so argument 1 is stored at index 0, which is why ParamStr subtracts one.
  for (int i = 1; i < argc; ++i) programArgs.words.emplace_back(argv[i]);
}

int ParamCount() { return static_cast<int>(programArgs.words.size()); }

std::string ParamStr(int n) {
  if (n < 1 || n > ParamCount()) return {};
  return programArgs.words[n - 1];
}

bool IsOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

bool IsHelpOption(const std::string& word) { return word == "-h" || word == "--help"; }

bool IsVersionOption(const std::string& word) { return word == "--version"; }

// Out at once, whichever way the program then ends (HostExit leaves stdio alone).
void ShowUsage(const char* usage) {
  std::fputs(usage, stdout);
  std::fflush(stdout);
}

void ShowVersion(const char* name) {
  std::printf("%s 2.00\n", name);
  std::fflush(stdout);
}

std::string PrintableWord(const std::string& word) {
  std::string shown = word;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

int RefuseArguments(const char* program, const std::string& fault, const char* usageLine) {
  Notice(fault + "; usage: " + usageLine + " (" + program + " --help tells more)");
  return usageExitCode;
}

// The option's name, without a value given to it after '='.
static std::string OptionName(const std::string& word) {
  size_t equals = word.find('=');
  return word.compare(0, 2, "--") == 0 && equals != std::string::npos ? word.substr(0, equals) : word;
}

// Answers the first option word; -1 when it is none of the options every
// program takes, which is then refused.
static int AnswerOption(const CommandLine& line, const std::string& word) {
  if (IsHelpOption(word)) {
    ShowUsage(line.usage);
    return 0;
  }
  if (IsVersionOption(word)) {
    ShowVersion(line.name);
    return 0;
  }
  std::string name = OptionName(word);
  if (name != word && (IsHelpOption(name) || IsVersionOption(name)))
    return RefuseArguments(line.program, "option " + name + " takes no value", line.usageLine);
  return RefuseArguments(line.program, "unknown option " + PrintableWord(name), line.usageLine);
}

int AnswerProgramOptions(const CommandLine& line) {
  std::vector<std::string> own;
  bool optionsEnded = false;
  for (const std::string& word : programArgs.words) {
    if (optionsEnded || !IsOptionWord(word)) {
      own.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else {
      return AnswerOption(line, word);
    }
  }
  int count = static_cast<int>(own.size());
  if (count < line.fewestWords) return RefuseArguments(line.program, "too few arguments", line.usageLine);
  if (count > line.mostWords)
    return RefuseArguments(line.program, "an argument too many: " + PrintableWord(own[line.mostWords]), line.usageLine);
  programArgs.words = own;
  return -1;
}
