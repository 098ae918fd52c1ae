// STOWMAIL: started by the mail reader (or a script in its place) with the
// hand-off file and the archive directory; appends the message to the
// packet's .ZV archive.
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_start.h"
#include "doshost/process/program_end.h"
#include "doshost/terminal/terminal.h"
#include "stowmail/stowmail.h"
#include "stowmail/stowmail_failures.h"

static const char usage[] =
    "STOWMAIL 2.00 - Archive messages from Qmail DeLuxe2 to Zelvane .ZV files\n"
    "\n"
    "Usage: stowmail HANDOFF-FILE ARCHIVE-DIRECTORY\n"
    "       stowmail -h | --help | --version\n"
    "\n"
    "Appends the message in HANDOFF-FILE to ARCHIVE-DIRECTORY/PACKET.ZV, where\n"
    "PACKET is named on line 7 of the hand-off file. An empty HANDOFF-FILE\n"
    "argument (\"\") reads the hand-off text from standard input.\n"
    "\n"
    "It runs only while the reader is active: the reader, or a script in its\n"
    "place, sets BIOS_ICA=D2 in the environment.\n"
    "\n"
    "Runs at once take turns through an exclusive lock on the archive. While\n"
    "a run appends, the archive's attribute user.zv.journal records how to\n"
    "undo the block (where the file system takes no user attributes, the file\n"
    "PACKET.ZV-journal beside it, and the directory must be writable); a run\n"
    "that died is undone by the next one.\n"
    "\n"
    "-h and --help show this text, --version the version, with or without the\n"
    "reader; any other argument that begins with '-' (but \"-\" alone) is\n"
    "refused, and so are fewer or more than the two arguments (an empty one,\n"
    "\"\", counts). \"--\" ends the options. Either way no file is touched.\n"
    "\n"
    "Exit codes: 0 archived; 1 the reader is not active; 64 a wrong command line;\n"
    "255 Ctrl-C; 128+n signal n (the archive as it was before); otherwise the\n"
    "number of the \"Runtime error\" report on standard output (2 hand-off\n"
    "file not found, 3 archive directory not found or a packet name (line 7)\n"
    "that is empty or no plain file name, 5 access denied or another run held\n"
    "the lock for 60 seconds, 101 disk full, 106 line 17 is no number); one\n"
    "line on standard error then says what failed. Refused for want of the\n"
    "reader, the refusal is on standard error too.\n"
    "See stowmail(1).\n";

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  StowmailRun run;
  SetFailureWords("stowmail", StowmailFailureWords, &run);
  int answer = AnswerProgramOptions(CommandLine{"STOWMAIL", "stowmail", usage, "stowmail HANDOFF-FILE ARCHIVE-DIRECTORY", 2, 2});
  if (answer >= 0) return answer;
  // Held until the run knows whether it can wait on anything but the disk.
  DeferEndingSignals();
  HostExit(RunStowmail(run, OpenTerminalConsole));
}
