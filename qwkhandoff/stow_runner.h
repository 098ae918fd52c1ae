// Runs STOWMAIL as the mail reader would: once per message, the hand-off on
// its standard input (first argument ""), the archive directory as second
// argument, and the reader's signature BIOS_ICA=D2 in its environment. Its
// standard output, where only a failure report would go, is dropped.
#pragma once
#include <string>

// The stowmail installed beside this program, else the first on PATH;
// empty when there is none.
std::string FindStowmail();

// From now on a Ctrl-C only marks the run as interrupted (the STOWMAIL that
// is running answers it itself), and a STOWMAIL that ends without reading
// its input does not end this program.
void PrepareStowRuns();
bool StowRunsInterrupted();

// One run; returns its exit code, 128 plus the signal number when a signal
// ended it, or -1 when it could not be started (errno says why).
int StartStowmailAndWait(const std::string& stowmail, const std::string& directory, const std::string& handoff);
