#include "conkit/key_codes.h"

#include "conkit/console.h"

// A character read, or after an extended key's 0 its scan code, negated.
static KeyCode WithScanCode(uint8_t c) {
  if (c != 0) return c;
  return static_cast<KeyCode>(-static_cast<int>(ConsoleReadChar()));
}

KeyCode ReadKeyCode() { return WithScanCode(ConsoleReadChar()); }

KeyCode WaitForKeyCode() {
  ConsoleWaitForKey();
  return ReadKeyCode();
}

KeyCode WaitForCommandKey() {
  ConsoleWaitForKey();
  return WithScanCode(ConsoleReadCommandChar());
}
