// STOWMAIL: started by the mail reader (or a script in its place) with the
// hand-off file and the archive directory; appends the message to the
// packet's .ZV archive.
#include "doshost/host_io.h"
#include "doshost/program_args.h"
#include "doshost/standard_descriptors.h"
#include "doshost/run_error.h"
#include "stowmail/stowmail.h"

static const char usage[] =
    "STOWMAIL 2.00 - Archive messages from Qmail DeLuxe2 to Zelvane .ZV files\n"
    "\n"
    "Usage: stowmail HANDOFF-FILE ARCHIVE-DIRECTORY\n"
    "\n"
    "Appends the message in HANDOFF-FILE to ARCHIVE-DIRECTORY/PACKET.ZV, where\n"
    "PACKET is named on line 7 of the hand-off file. An empty HANDOFF-FILE\n"
    "argument (\"\") reads the hand-off text from standard input.\n"
    "\n"
    "It runs only while the reader is active: the reader, or a script in its\n"
    "place, sets BIOS_ICA=D2 in the environment.\n"
    "\n"
    "Exit codes: 0 archived; 1 the reader is not active; otherwise the number\n"
    "of the \"Runtime error\" report on standard output (2 hand-off file not\n"
    "found, 3 archive directory not found or a packet name that is no plain\n"
    "file name, 5 access denied, 101 disk full, 106 line 17 is no number).\n";

int main(int argc, char** argv) {
  GuardStandardDescriptors();
  SetProgramArgs(argc, argv);
  if (AnswerInfoArgument("STOWMAIL", usage)) return 0;
  InjectHostFaultFromEnvironment();
  HostExit(RunStowmail());
}
