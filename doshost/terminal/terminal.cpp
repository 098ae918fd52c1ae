#include "doshost/terminal/terminal.h"

#include <cstdlib>

#include "doshost/terminal/fullscreen_console.h"
#include "doshost/terminal/inplace_console.h"
#include "doshost/terminal/key_table.h"
#include "doshost/terminal/terminal_caps.h"
#include "doshost/terminal/tty_keyboard.h"
#include "doshost/terminal/tty_session.h"

namespace {

TerminalCaps caps;
ConsoleBackend* opened = nullptr;

// Terminfo's key strings go into the decoder's table over its own rows.
void AddTerminfoKeys(KeyDecoder& decoder) {
  if (!caps.terminfo) return;
  for (const TerminfoKey& k : TerminfoKeys(!TerminfoString("kf49").empty())) {
    std::string bytes = TerminfoString(k.capability.c_str());
    if (!bytes.empty()) AddKeySequence(decoder, bytes, k.key, k.capability.c_str());
  }
}

void BuildFullScreenSequences() {
  std::string take = caps.altScreenOn + caps.keypadOn + caps.attributesOff + caps.clearAll;
  std::string giveBack = caps.shapeReset + caps.attributesOff;
  // Without an alternate screen the editor's screen would stay behind it.
  if (caps.altScreenOff.empty()) giveBack += caps.clearAll;
  giveBack += caps.cursorShow + caps.keypadOff + caps.altScreenOff;
  SetTtySequences(take, giveBack);
}

}  // namespace

ConsoleBackend* OpenTerminalConsole(ConsoleMode mode, std::string& refusal) {
  if (opened != nullptr) return opened;
  if (!OpenTty()) {
    refusal = "This program needs a terminal to run in.";
    return nullptr;
  }
  const char* termName = std::getenv("TERM");
  if (termName == nullptr) termName = "";
  if (!LoadTerminalCaps(termName, TtyFd(), caps, refusal)) return nullptr;

  const bool fullScreen = mode == ConsoleMode::FullScreen;
  InitTtyKeyboard(fullScreen, caps.utf8Output, EscDelayFromEnvironment());
  AddTerminfoKeys(TtyKeyDecoder());
  SetTtyRaw(fullScreen);
  if (fullScreen) {
    BuildFullScreenSequences();
    InstallJobControlHandlers();
    opened = StartFullScreenConsole(caps);
  } else {
    SetTtySequences("", caps.attributesOff);
    opened = StartInPlaceConsole(caps);
  }
  TakeTty();
  return opened;
}
