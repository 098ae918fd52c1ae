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

// One line on standard error, a notice under the program's name: what is
// wrong with the command line, the usage line and the program's --help;
// gives usageExitCode.
int RefuseArguments(const char* program, const std::string& fault, const char* usageLine);

// A program's command line: its names, its usage, and how many words it
// takes besides the options every program takes.
struct CommandLine {
  const char* name;       // as --version shows it: "ZVCONFIG"
  const char* program;    // the start of each line on standard error
  const char* usage;      // what --help shows
  const char* usageLine;  // the usage in one line, for a refusal
  int fewestWords;
  int mostWords;
};

// The options every program takes, for the programs that take no other:
// the first option word decides. -h or --help shows the usage, --version
// the version, and the answer is 0; any other option, a value given to one
// of these (--help=x), fewer words than the program needs or more than it
// takes is refused and the answer is usageExitCode. A word "--" ends the
// options: every word after it is one of the program's own, whatever it
// begins with. -1 when the command line is the program's: ParamStr then
// gives its own words, without the "--".
int AnswerProgramOptions(const CommandLine& line);
