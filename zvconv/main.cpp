// ZVCONV: turns the first version's ZV.CFG into ZV2.CFG.
#include "doshost/host_io.h"
#include "doshost/program_args.h"
#include "zvconv/zvconv.h"

int main(int argc, char** argv) {
  SetProgramArgs(argc, argv);
  InjectHostFaultFromEnvironment();
  AnswerHelpOrVersion();
  RunZvconv();
}
