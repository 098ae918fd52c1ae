/*
 * Holds copies of the program's arguments for lookup by number.
 */
#include "doshost/program_args.h"

#include <vector>

static std::vector<std::string> args;

void SetProgramArgs(int argc, char** argv) {
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

int ParamCount() { return static_cast<int>(args.size()); }

std::string ParamStr(int n) {
  // Number 0 gives empty too, since argv[0] is not stored.
  if (n < 1 || n > ParamCount()) return {};
  return args[n - 1];
}
