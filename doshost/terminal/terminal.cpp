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
TerminalState Term;

// Terminfo's key strings go into the decoder's table over its own rows.
void AddTerminfoKeys(KeyDecoder& decoder) {
  if (!Term.caps.terminfo) return;
  for (const TerminfoKey& k : TerminfoKeys(!TerminfoString("kf49").empty())) {
    std::string bytes = TerminfoString(k.capability.c_str());
    if (!bytes.empty()) AddKeySequence(decoder, bytes, k.key, k.capability.c_str());
  }
}

void BuildFullScreenSequences() {
  std::string take = Term.caps.altScreenOn + Term.caps.keypadOn + Term.caps.attributesOff + Term.caps.clearAll;
  std::string giveBack = Term.caps.shapeReset + Term.caps.attributesOff;
  // Without an alternate screen the editor's screen would stay behind it.
  if (Term.caps.altScreenOff.empty()) giveBack += Term.caps.clearAll;
  giveBack += Term.caps.cursorShow + Term.caps.keypadOff + Term.caps.altScreenOff;
  SetTtySequences(take, giveBack);
}

}  // namespace

ConsoleBackend* OpenTerminalConsole(ConsoleMode mode, std::string& refusal) {
  if (Term.opened != nullptr) return Term.opened;
  if (!OpenTty()) {
    refusal = "This program needs a terminal to run in.";
    return nullptr;
  }
  const char* termName = std::getenv("TERM");
  if (termName == nullptr) termName = "";
  if (!LoadTerminalCaps(termName, TtyFd(), Term.caps, refusal)) return nullptr;

  const bool fullScreen = mode == ConsoleMode::FullScreen;
  InitTtyKeyboard(fullScreen, Term.caps.utf8Output, EscDelayFromEnvironment());
  AddTerminfoKeys(TtyKeyDecoder());
  SetTtyRaw(fullScreen);
  if (fullScreen) {
    BuildFullScreenSequences();
    InstallJobControlHandlers();
    Term.opened = StartFullScreenConsole(Term.caps);
  } else {
    SetTtySequences("", Term.caps.shapeReset + Term.caps.attributesOff);
    Term.opened = StartInPlaceConsole(Term.caps);
  }
  TakeTty();
  return Term.opened;
}
