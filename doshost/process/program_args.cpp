#include "doshost/process/program_args.h"

#include <cstdio>
#include <vector>

static std::vector<std::string> args;

void SetProgramArgs(int argc, char** argv) {
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

int ParamCount() { return static_cast<int>(args.size()); }

std::string ParamStr(int n) {
  if (n < 1 || n > ParamCount()) return {};
  return args[n - 1];
}

bool AnswerInfoArgument(const char* name, const char* usage) {
  if (ParamCount() != 1) return false;
  const std::string& argument = args[0];
  if (argument == "--help") {
    std::fputs(usage, stdout);
  } else if (argument == "--version") {
    std::printf("%s 2.00\n", name);
  } else {
    return false;
  }
  // Out at once, whichever way the program then ends (HostExit leaves stdio alone).
  std::fflush(stdout);
  return true;
}
