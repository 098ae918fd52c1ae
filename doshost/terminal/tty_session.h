// The controlling terminal for one run: its file and its settings, the
// output buffer, the signals, and the strings that take the terminal and
// give it back, built before they are needed so that a signal handler only
// has to write them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Resize, stop (Ctrl-Z) and continue: the terminal is given back for the
// stop, taken again after it, and the screen is drawn whole.
void InstallJobControlHandlers();

// Opens /dev/tty; false when the program has none.
bool OpenTty();
int TtyFd();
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
void TtyPut(std::string_view bytes);
void TtyFlush();
