// ZVCONFIG: the full-screen editor of the filter list ZV2.CFG.
#include "conkit/console.h"
#include "doshost/host_io.h"
#include "doshost/program_args.h"
#include "zvconfig/editor.h"

int main(int argc, char** argv) {
  SetProgramArgs(argc, argv);
  InjectHostFaultFromEnvironment();
  ConsoleInit(ConsoleMode::FullScreen);
  RunEditor();
}
