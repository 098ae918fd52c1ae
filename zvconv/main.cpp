// ZVCONV: turns the first version's ZV.CFG into ZV2.CFG.
#include "doshost/console/console_backend.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_start.h"
#include "doshost/process/program_end.h"
#include "zvconv/zvconv.h"
#include "zvconv/zvconv_failures.h"

static const char usage[] =
    "Usage: zvconv\n"
    "       zvconv -h | --help | --version\n"
    "Converts ZV.CFG, the filter list of the first version, in the current\n"
    "directory into ZV2.CFG. An existing ZV2.CFG is replaced only once the\n"
    "whole new list is on the disk, so a failed run leaves it as it was; ZV.CFG\n"
    "itself is never changed. Nothing is shown.\n"
    "\n"
    "-h and --help show this text, --version the version; any other argument\n"
    "is refused. Either way no file is touched.\n"
    "\n"
    "Exit codes: 0 converted; 64 a wrong command line; 128+n signal n; otherwise\n"
    "the number of the \"Runtime error NNN at XXXX:XXXX.\" report on standard\n"
    "output (2 ZV.CFG not found, 5 access denied, 100 ZV.CFG ends inside a\n"
    "record, 101 disk full); one line on standard error then says what failed.\n"
    "See zvconv(1).\n";

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  SetFailureWords("zvconv", ZvconvFailureWords);
  int answer = AnswerProgramOptions(CommandLine{"ZVCONV", "zvconv", usage, "zvconv", 0, 0});
  if (answer >= 0) return answer;
  InstallEndingSignalHandlers();
  HostExit(RunZvconv(OpenNoTerminalConsole));
}
