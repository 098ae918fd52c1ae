// The program's arguments as DOS gives them: each word the shell passed is
// one argument, a missing one is empty.
#pragma once
#include <string>

void SetProgramArgs(int argc, char** argv);
int ParamCount();
// Argument n (1-based); empty when there is none.
std::string ParamStr(int n);

// The exit code of a command line the program does not take.
constexpr int usageExitCode = 64;

// A word that asks for something of the program rather than naming a file:
// it begins with '-' and is not "-" alone.
bool IsOptionWord(const std::string& word);
bool IsHelpOption(const std::string& word);     // -h, --help
bool IsVersionOption(const std::string& word);  // --version

// The usage on standard output; the name followed by " 2.00".
void ShowUsage(const char* usage);
void ShowVersion(const char* name);
// The word with '?' for each byte that would act on the terminal.
std::string PrintableWord(const std::string& word);

// One line on standard error: what is wrong with the command line and the
// usage line; gives usageExitCode.
int RefuseArguments(const char* program, const std::string& fault, const char* usageLine);

// The options every program takes, for the programs that take no other:
// the first option word decides. -h or --help shows the usage, --version
// the version, and the answer is 0; any other option is refused and the
// answer is usageExitCode. -1 when there is no option word: the program
// goes on with its arguments.
int AnswerProgramOptions(const char* name, const char* usage, const char* program, const char* usageLine);
