// What shows the screen model and delivers keys: a terminal, nothing, or a
// test script. The console operations of the kit are its only caller.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "doshost/errors/host_failure.h"

#include "doshost/console/pc_keys.h"

enum class ConsoleMode {
  InPlace,     // write over the rows the program addresses, as a DOS program
               // writes over its caller's screen; no clearing (STOWMAIL, ZVCONV)
  FullScreen,  // take the whole terminal; a terminal is required (ZVCONFIG)
};

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Told after the screen model changed through a console operation.
  virtual void Cleared() {}
  virtual void MovedTo(int /*column*/, int /*row*/) {}
  // Bytes 8, 10 and 13 among them acted on the cursor; a bell never comes
  // here (it is a tone).
  virtual void Wrote(const uint8_t* /*bytes*/, size_t /*count*/) {}
  virtual void NewLine() {}
  virtual void CursorShapeChanged() {}
  // Brings the display up to date with the screen model (before a wait).
  virtual void Present() {}
  // Waits up to timeoutMs (-1: for ever, 0: not at all) for a key. Returns
  // false at once when Ctrl-Break is requested.
  virtual bool PollKey(int timeoutMs, PcKey& key) = 0;
  // The PC speaker: a tone starts (a terminal rings its bell once) and,
  // when it stops, is reported whole with the time it sounded.
  virtual void ToneStarted(unsigned /*hertz*/) {}
  virtual void Tone(unsigned hertz, unsigned milliseconds) = 0;
  // The keys refused since the last call because the buffer of the PC's
  // size was full; each sounds a tone.
  virtual unsigned TakeRefusedKeys() { return 0; }
  // How many keys wait in the backend's buffer, not yet taken.
  virtual unsigned KeysHeld() { return 0; }
  // Really waits, unless the backend is a test script. Keys typed meanwhile
  // wait in a buffer of the PC's size; Ctrl-Break cuts the wait short.
  virtual void Wait(unsigned milliseconds) = 0;
  // The same for the length of a tone, but a key typed meanwhile, or one
  // already waiting, ends it: a terminal's bell has no length of its own, so
  // what is cut is only the pause, and a key typed over a tone (after a
  // paste, say) is read at once.
  virtual void WaitThroughTone(unsigned milliseconds) { Wait(milliseconds); }
};

// Opens the backend for mode into backend, or says why not (backend then
// nullptr; found holds the words). A
// program hands its own to ConsoleInit: OpenTerminalConsole (host_terminal,
// the controlling terminal) or OpenNoTerminalConsole, so that a program that
// shows nothing neither carries nor loads the terminal's code.
using ConsoleOpener = HostFailure (*)(ConsoleMode mode, ConsoleBackend*& backend);

// Never a terminal: the null console, and a refusal for FullScreen.
HostFailure OpenNoTerminalConsole(ConsoleMode mode, ConsoleBackend*& backend);

// The backend in use; set by ConsoleInit, or by a test.
extern ConsoleBackend* consoleBackend;

