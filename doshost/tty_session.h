// The controlling terminal for one run: its file and its settings, the
// output buffer, the signals, and the strings that take the terminal and
// give it back, built before they are needed so that a signal handler only
// has to write them.
#pragma once
#include <cstddef>
#include <string>

// Installs the handlers of every signal that ends the program (the exit
// hooks run, then the signal takes its course) and of SIGINT (Ctrl-Break).
// Done with or without a terminal, so a program started by a script ends as
// cleanly. A signal ignored at the start (nohup) stays ignored.
void InstallEndingSignalHandlers();
// Resize, stop (Ctrl-Z) and continue: the terminal is given back for the
// stop, taken again after it, and the screen is drawn whole.
void InstallJobControlHandlers();

// Opens /dev/tty; false when the program has none.
bool OpenTty();
int TtyFd();
// A file that becomes readable after any signal the program handles, so a
// wait in poll() ends at once.
int TtyWakeFd();
void DrainTtyWake();
// Sleeps up to timeoutMs (-1: for ever), less when a handled signal comes.
void SleepUntilSignal(int timeoutMs);
// Sleeps for milliseconds, less when Ctrl-Break is requested (SIGINT).
void SleepUnlessBreak(unsigned milliseconds);
// True once after a resize or a resume: the screen must be measured and drawn whole.
bool TakeRedrawRequest();

// raw: keys byte by byte, no echo, no flow control, Ctrl-C as a byte
// (FullScreen). Otherwise the settings stay as found.
void SetTtyRaw(bool raw);
// The bytes that take the terminal and that give it back; at most 1 KiB each.
void SetTtySequences(const std::string& take, const std::string& giveBack);
void TakeTty();
bool TtyTaken();
// From now on the give-back string is owed even in place (colours went out).
void OweTtyGiveBack();
// Gives the terminal back now (an exit hook; also the stop). When not in a
// signal handler, what waits in the output buffer goes out first.
void GiveBackTty();

// Output, collected and written in one go.
void TtyPut(const char* bytes, size_t count);
void TtyPut(const std::string& bytes);
void TtyFlush();
