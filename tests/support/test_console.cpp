#include "tests/support/test_console.h"

#include "doshost/console/screen_model.h"
#include "doshost/process/ending_signals.h"

bool TestConsole::PollKey(int timeoutMs, PcKey& key) {
  if (nextKey >= keys.size()) {
    if (timeoutMs >= 0) return false;  // a wait with an end: the time passed with no key
    throw KeyScriptExhausted{};
  }
  key = keys[nextKey++];
  return true;
}

void TestConsole::Tone(unsigned hertz, unsigned milliseconds) { tones.push_back({hertz, milliseconds}); }

void TestConsole::Wait(unsigned) {
  if (refusedDuringWaits.empty()) return;
  // One entry is used up per wait and the counts add up: entries 2 and 3 over two waits make
  // TakeRefusedKeys return 5.
  refused += refusedDuringWaits.front();
  refusedDuringWaits.erase(refusedDuringWaits.begin());
}

unsigned TestConsole::TakeRefusedKeys() {
  unsigned n = refused;
  refused = 0;
  return n;
}

unsigned TestConsole::KeysHeld() {
  if (heldAtToneEnds.empty()) return 0;
  unsigned held = heldAtToneEnds.front();
  heldAtToneEnds.erase(heldAtToneEnds.begin());
  return held;
}

TestConsole& UseTestConsole() {
  static TestConsole console;
  console = TestConsole{};
  ResetScreenModel(screen);
  breakRequested = 0;
  consoleBackend = &console;
  return console;
}

void TypeText(TestConsole& console, std::string_view bytes) {
  for (char c : bytes) console.keys.push_back(PcKey{static_cast<uint8_t>(c), 0});
}

void PressExtended(TestConsole& console, uint8_t scan) { console.keys.push_back(PcKey{0, scan}); }

void PressKeyCode(TestConsole& console, int keyCode) {
  if (keyCode > 0) {
    console.keys.push_back(PcKey{static_cast<uint8_t>(keyCode), 0});
  } else {
    PressExtended(console, static_cast<uint8_t>(-keyCode));
  }
}

void PressKeyCodes(TestConsole& console, std::initializer_list<int> keyCodes) {
  for (int k : keyCodes) PressKeyCode(console, k);
}
