// A console backend for tests: scripted keys in; the screen model, the
// cursor shape and every tone out. Waits take no time.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "doshost/console/console_backend.h"

struct ToneRecord {
  unsigned hertz;
  unsigned milliseconds;
  bool operator==(const ToneRecord&) const = default;
};

// Thrown when a program waits for ever for a key after the script has run
// out, so a test never hangs. A wait with a timeout just finds no key.
struct KeyScriptExhausted {};

class TestConsole : public ConsoleBackend {
 public:
  std::vector<PcKey> keys;  // still to come, front first
  size_t nextKey = 0;
  std::vector<ToneRecord> tones;
  int presents = 0;
  // How many keys a full buffer refuses during each coming wait, front first.
  std::vector<unsigned> refusedDuringWaits;
  // How many of the scripted keys still to come wait in the buffer at each
  // coming tone's end (typed while it sounded), front first; none after.
  std::vector<unsigned> heldAtToneEnds;

  bool PollKey(int timeoutMs, PcKey& key) override;
  void Tone(unsigned hertz, unsigned milliseconds) override;
  void Wait(unsigned) override;
  void Present() override { ++presents; }
  unsigned TakeRefusedKeys() override;
  unsigned KeysHeld() override;

 private:
  unsigned refused = 0;
};

// Installs a fresh test console (and a blank screen model) and returns it.
TestConsole& UseTestConsole();

// Script helpers.
void TypeText(TestConsole& console, std::string_view bytes);  // ordinary keys
void PressExtended(TestConsole& console, uint8_t scan);       // 0 then scan
void PressKeyCode(TestConsole& console, int keyCode);         // a KeyCode: >0 char, <0 extended
void PressKeyCodes(TestConsole& console, std::initializer_list<int> keyCodes);
