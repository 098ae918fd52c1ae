/*
 * Opens the controlling terminal as the PC console and keeps the backend, so that later calls get
 * the same one. The capabilities are loaded first because the key decoder, the take and give-back
 * sequences and the backend are all set up from them; TakeTty comes last, when those are in place.
 * A failed open stores no backend, so a later call starts over.
 */
#include "doshost/terminal/terminal.h"

#include <cstdlib>

#include "doshost/terminal/fullscreen_console.h"
#include "doshost/terminal/inplace_console.h"
#include "doshost/terminal/key_table.h"
#include "doshost/terminal/terminal_caps.h"
#include "doshost/terminal/tty_keyboard.h"
#include "doshost/terminal/tty_session.h"

namespace {

// The terminal as opened once in a run, and the console drawn on it.
struct TerminalState {
  TerminalCaps caps;
  ConsoleBackend* opened = nullptr;
};
// TerminalBackend holds a reference to caps, so this object has to outlive the console.
TerminalState terminal;

// Terminfo's key strings go into the decoder's table over its own rows.
void AddTerminfoKeys(KeyDecoder& decoder) {
  if (!terminal.caps.terminfo) return;
  for (const TerminfoKey& k : TerminfoKeys(!TerminfoString("kf49").empty())) {
    std::string bytes = TerminfoString(k.capability.c_str());
    if (!bytes.empty()) AddKeySequence(decoder, bytes, k.key, k.capability.c_str());
  }
}

void BuildFullScreenSequences() {
  std::string take =
      terminal.caps.altScreenOn + terminal.caps.keypadOn + terminal.caps.attributesOff + terminal.caps.clearAll;
  // Attributes go off ahead of a possible clear: many terminals erase with the current background
  // colour.
  std::string giveBack = terminal.caps.shapeReset + terminal.caps.attributesOff;
  // Without an alternate screen the editor's screen would stay behind it.
  if (terminal.caps.altScreenOff.empty()) giveBack += terminal.caps.clearAll;
  giveBack += terminal.caps.cursorShow + terminal.caps.keypadOff + terminal.caps.altScreenOff;
  SetTtySequences(take, giveBack);
}

}  // namespace

HostFailure OpenTerminalConsole(ConsoleMode mode, ConsoleBackend*& backend) {
  backend = terminal.opened;
  // The first mode wins: a later call gets this console even when it asks for the other mode.
  if (terminal.opened != nullptr) return NoFailure();
  if (!OpenTty()) return Refused(ErrGeneralFailure, "", "This program needs a terminal to run in.");
  const char* termName = std::getenv("TERM");
  if (termName == nullptr) termName = "";
  HostFailure refused = LoadTerminalCaps(termName, TtyFd(), terminal.caps);
  if (refused.Failed()) return refused;

  const bool fullScreen = mode == ConsoleMode::FullScreen;
  InitTtyKeyboard(fullScreen, terminal.caps.utf8Output, EscDelayFromEnvironment());
  AddTerminfoKeys(TtyKeyDecoder());
  SetTtyRaw(fullScreen);
  if (fullScreen) {
    BuildFullScreenSequences();
    InstallJobControlHandlers();
    terminal.opened = StartFullScreenConsole(terminal.caps);
  } else {
    SetTtySequences("", terminal.caps.shapeReset + terminal.caps.attributesOff);
    terminal.opened = StartInPlaceConsole(terminal.caps);
  }
  TakeTty();
  backend = terminal.opened;
  return NoFailure();
}
