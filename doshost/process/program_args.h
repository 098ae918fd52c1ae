// The program's arguments as DOS gives them: each word the shell passed is
// one argument, a missing one is empty.
#pragma once
#include <string>

void SetProgramArgs(int argc, char** argv);
int ParamCount();
// Argument n (1-based); empty when there is none.
std::string ParamStr(int n);

// With --help or --version as the only argument: prints usage, or the name
// followed by " 2.00", on standard output and answers true, and the caller
// ends with 0. Any other arguments are left to the program.
bool AnswerInfoArgument(const char* name, const char* usage);
