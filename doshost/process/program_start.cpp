/*
 * Makes the standard descriptors usable first, then stores the arguments for lookup.
 */
#include "doshost/process/program_start.h"

#include "doshost/process/program_args.h"
#include "doshost/process/standard_descriptors.h"

void StartProgram(int argc, char** argv) {
  GuardStandardDescriptors();
  SetProgramArgs(argc, argv);
}
