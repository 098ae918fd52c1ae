// Keys read as one KeyCode: a character 1 to 255, or an extended key's scan
// code negated.
#pragma once
#include <cstdint>

using KeyCode = int16_t;

enum : KeyCode {
  KeyBackspace = 8, KeyTab = 9, KeyEnter = 13, KeyEsc = 27,
  KeyF1 = -59, KeyF2 = -60, KeyF3 = -61, KeyF4 = -62, KeyF5 = -63,
  KeyF6 = -64, KeyF7 = -65, KeyF8 = -66, KeyF9 = -67, KeyF10 = -68,
  KeyHome = -71, KeyUp = -72, KeyPgUp = -73, KeyLeft = -75, KeyRight = -77,
  KeyEnd = -79, KeyDown = -80, KeyPgDn = -81, KeyIns = -82, KeyDel = -83,
  KeyAltF10 = -113,
};

KeyCode ReadKeyCode();
// Waits (polling the keyboard) for a key and reads it.
KeyCode WaitForKeyCode();
// The same where Esc has no meaning of its own: Esc then a digit is a
// function key (ConsoleReadCommandChar).
KeyCode WaitForCommandKey();
