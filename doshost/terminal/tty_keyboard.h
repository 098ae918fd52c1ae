// Keys from the terminal: its bytes through the key decoder into a queue.
// Ctrl-Break is taken out of the queue at once, with every key waiting, as
// the PC's Ctrl-Break empties the keyboard buffer; keys typed while the
// program is busy are held to the size of the PC's buffer.
#pragma once
#include <cstddef>

#include "doshost/terminal/key_decoder.h"
#include "doshost/console/pc_keys.h"

// The PC's keyboard buffer held 15 keys and refused the rest.
constexpr size_t typeAheadKeys = 15;

// rawCtrlC: byte 3 is Ctrl-Break; utf8Locale: see KeyDecoder::utf8.
void InitTtyKeyboard(bool rawCtrlC, bool utf8Locale, int escDelayMs);
KeyDecoder& TtyKeyDecoder();

enum class TtyEvent {
  Key,     // a key is queued
  Break,   // Ctrl-Break was requested
  Signal,  // a signal came (a resize, a resume)
  TimeUp,
};
// Waits up to timeoutMs (-1: for ever) for the terminal, a signal or the
// lone-Esc timeout, and reads what came. With untilKey false a queued key
// does not end the wait (the program is busy; the keys wait).
TtyEvent WaitForTtyInput(int timeoutMs, bool untilKey);
bool TakeTtyKey(PcKey& key);
void DropTtyKeys();
size_t TtyKeysWaiting();
// Refuses the keys beyond the PC's buffer, newest first; how many it refused.
size_t HoldTypeAheadToBuffer();
// ESCDELAY from the environment, as ncurses reads it; 25 ms without one.
int EscDelayFromEnvironment();
