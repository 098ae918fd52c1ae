// ZVCONV: turns the first version's ZV.CFG into ZV2.CFG.
#include "doshost/host_io.h"
#include "doshost/program_args.h"
#include "doshost/run_error.h"
#include "doshost/standard_descriptors.h"
#include "zvconv/zvconv.h"

static const char usage[] =
    "Usage: zvconv\n"
    "Converts ZV.CFG, the filter list of the first version, in the current\n"
    "directory into ZV2.CFG. An existing ZV2.CFG is replaced. Nothing is shown;\n"
    "a failure ends with \"Runtime error NNN at XXXX:XXXX.\" and exit code NNN.\n";

int main(int argc, char** argv) {
  GuardStandardDescriptors();
  SetProgramArgs(argc, argv);
  if (AnswerInfoArgument("ZVCONV", usage)) return 0;
  InjectHostFaultFromEnvironment();
  HostExit(RunZvconv());
}
