// The program's arguments as DOS gives them: each word the shell passed is
// one argument, a missing one is empty.
#pragma once
#include <string>

void SetProgramArgs(int argc, char** argv);
int ParamCount();
// Argument n (1-based); empty when there is none.
std::string ParamStr(int n);
