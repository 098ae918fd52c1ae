/*
 * Keeps the command line's words for the run and answers the common options from them.
 * SetProgramArgs has to come first: until then ParamStr gives empty strings and
 * AnswerProgramOptions gives -1, as if no argument had been passed.
 */
#include "doshost/process/program_args.h"

#include <cstdio>
#include <vector>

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
  std::fprintf(stderr, "%s: %s; usage: %s (%s --help tells more)\n", program, fault.c_str(), usageLine, program);
  return usageExitCode;
}

int AnswerProgramOptions(const char* name, const char* usage, const char* program, const char* usageLine) {
  for (const std::string& word : programArgs.words) {
    // File names and "-" alone are passed over, so an option counts wherever it stands. "a.txt
    // --version -x" shows the version and never looks at -x, while "--" is refused as an unknown
    // option.
    if (!IsOptionWord(word)) continue;
    if (IsHelpOption(word)) {
      ShowUsage(usage);
      return 0;
    }
    if (IsVersionOption(word)) {
      ShowVersion(name);
      return 0;
    }
    return RefuseArguments(program, "unknown option " + PrintableWord(word), usageLine);
  }
  return -1;
}
