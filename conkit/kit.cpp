#include "conkit/kit.h"

#include "conkit/console.h"
#include "doshost/files/open_test.h"
#include "doshost/text/ascii.h"

bool autoFinish = false;
bool showInsertState = false;
bool insertMode = false;

String255 UpperCase(std::string_view text) {
  String255 out = MakeShortString(text);
  for (size_t i = 0; i < out.length; ++i) out.chars[i] = AsciiUpper(out.chars[i]);
  return out;
}

String255 Replicate(uint8_t ch, uint8_t count) {
  String255 out{};
  out.length = 0;
  for (int i = 0; i < count; ++i) AppendChar(out, ch);
  return out;
}

String255 Spaces(uint8_t count) { return Replicate(' ', count); }

bool FileExists(std::string_view path) { return OpensForReadAndWrite(path); }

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

void SetColors(uint8_t foreground, uint8_t background) {
  ConsoleSetForeground(foreground);
  ConsoleSetBackground(background);
}

void SetCursorShape(uint8_t firstLine, uint8_t lastLine) { ConsoleSetCursorLines(firstLine, lastLine); }

void InitConsoleKit() {
  autoFinish = false;
  showInsertState = false;
  insertMode = false;
  SetCursorShape(overwriteCursor.firstLine, overwriteCursor.lastLine);
}

void Beep(uint16_t hertz, uint16_t milliseconds) {
  SpeakerTone(hertz);
  WaitMilliseconds(milliseconds);
  SpeakerOff();
}
