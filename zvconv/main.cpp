// ZVCONV: turns the first version's ZV.CFG into ZV2.CFG.
#include "doshost/process/program_args.h"
#include "doshost/process/program_start.h"
#include "doshost/process/program_end.h"
#include "zvconv/zvconv.h"

static const char usage[] =
    "Usage: zvconv\n"
    "Converts ZV.CFG, the filter list of the first version, in the current\n"
    "directory into ZV2.CFG. An existing ZV2.CFG is replaced only once the\n"
    "whole new list is on the disk, so a failed run leaves it as it was; ZV.CFG\n"
    "itself is never changed. Nothing is shown.\n"
    "\n"
    "Exit codes: 0 converted; 128+n signal n; otherwise the number\n"
    "of the \"Runtime error NNN at XXXX:XXXX.\" report on standard output (2\n"
    "ZV.CFG not found, 5 access denied, 100 ZV.CFG ends inside a record, 101\n"
    "disk full). See zvconv(1).\n";

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (AnswerInfoArgument("ZVCONV", usage)) return 0;
  HostExit(RunZvconv());
}
