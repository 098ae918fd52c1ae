// The text kit: text builders, the file test, keys, colours, the cursor shape
// and the kit's switches.
#pragma once
#include <cstdint>

#include "doshost/text/short_string.h"

using KeyCode = int16_t;

enum : KeyCode {
  KeyBackspace = 8, KeyTab = 9, KeyEnter = 13, KeyEsc = 27,
  KeyF1 = -59, KeyF2 = -60, KeyF3 = -61, KeyF4 = -62, KeyF5 = -63,
  KeyF6 = -64, KeyF7 = -65, KeyF8 = -66, KeyF9 = -67, KeyF10 = -68,
  KeyHome = -71, KeyUp = -72, KeyPgUp = -73, KeyLeft = -75, KeyRight = -77,
  KeyEnd = -79, KeyDown = -80, KeyPgDn = -81, KeyIns = -82, KeyDel = -83,
  KeyAltF10 = -113,
};

struct ColorPair {
  uint8_t foreground;
  uint8_t background;
};

struct CursorShape {
  uint8_t firstLine;
  uint8_t lastLine;
};
constexpr CursorShape overwriteCursor{5, 7};
constexpr CursorShape insertCursor{0, 7};

// The kit's switches, one per process.
extern bool autoFinish;
extern bool showInsertState;
extern bool insertMode;

String255 UpperCase(std::string_view text);
String255 Replicate(uint8_t ch, uint8_t count);
String255 Spaces(uint8_t count);
bool FileExists(std::string_view path);
KeyCode ReadKeyCode();
void SetColors(uint8_t foreground, uint8_t background);
inline void SetColors(ColorPair pair) { SetColors(pair.foreground, pair.background); }
void SetCursorShape(uint8_t firstLine, uint8_t lastLine);
void InitConsoleKit();

// Waits (polling the keyboard) for a key and reads it.
KeyCode WaitForKeyCode();
// The same where Esc has no meaning of its own: Esc then a digit is a
// function key (ConsoleReadCommandChar).
KeyCode WaitForCommandKey();
// The tone: SpeakerTone, WaitMilliseconds, SpeakerOff.
void Beep(uint16_t hertz, uint16_t milliseconds);
