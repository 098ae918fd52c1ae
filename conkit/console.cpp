#include "conkit/console.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/console/null_console.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/console/screen_model.h"
#include "doshost/process/ending_signals.h"

// The keyboard buffer: a key taken from the backend, and the scan code that
// the next ConsoleReadChar returns after an extended key's 0.
struct KeyboardBuffer {
  bool keyBuffered = false;
  PcKey bufferedKey{};
  bool scanPending = false;
  uint8_t pendingScan = 0;
  // The keys that were waiting when the last tone ended, still to be read,
  // and whether the key read last was one of them.
  unsigned burstKeys = 0;
  bool keyOfBurst = false;
};
static KeyboardBuffer keyboard;

// The tone that SpeakerTone started, until SpeakerOff reports it whole.
struct SpeakerState {
  uint16_t toneHertz = 0;
  unsigned toneMilliseconds = 0;
};
static SpeakerState speaker;

static ConsoleBackend& Backend() {
  if (consoleBackend == nullptr) consoleBackend = NullConsole();
  return *consoleBackend;
}

// Ctrl-Break, acted on at the next screen write or key read: the keys waiting
// are dropped, "^C" and a line end go to the cursor, and the program ends.
static void CheckBreak() {
  if (!breakRequested) return;
  breakRequested = 0;
  keyboard.keyBuffered = false;
  keyboard.scanPending = false;
  const uint8_t caret[] = {'^', 'C'};
  ScreenWrite(screen, caret);
  Backend().Wrote(caret, 2);
  ScreenNewLine(screen);
  Backend().NewLine();
  Backend().Present();
  HostExit(255);
}

void ConsoleInit(ConsoleMode mode, ConsoleOpener openBackend) {
  ResetScreenModel(screen, 0x07);
  keyboard.keyBuffered = false;
  keyboard.scanPending = false;
  breakRequested = 0;
  ConsoleBackend* opened = nullptr;
  HostFailure refused = openBackend(mode, opened);
  consoleBackend = refused.Failed() ? nullptr : opened;
  if (consoleBackend == nullptr) {
    if (mode == ConsoleMode::FullScreen) {
      Notice(refused.found);
      HostExit(1);
    }
    consoleBackend = NullConsole();
  }
}

void ConsoleClear() {
  CheckBreak();
  ScreenClear(screen);
  Backend().Cleared();
}

void ConsoleMoveTo(uint8_t column, uint8_t row) {
  if (column < 1 || column > screenColumns || row < 1 || row > screenRows) return;
  ScreenMoveTo(screen, column, row);
  Backend().MovedTo(column, row);
}

// The PC's bell: the BIOS sounds 896 Hz for 31/64 of a second.
constexpr uint16_t bellHertz = 896;
constexpr uint16_t bellMilliseconds = 484;

static void WriteRun(const uint8_t* data, size_t count) {
  if (count == 0) return;
  ScreenWrite(screen, {data, count});
  Backend().Wrote(data, count);
}

// Every byte goes to the screen model; a bell is the speaker's, so it sounds
// through the tone, and nothing of it is drawn.
void ConsoleWrite(std::string_view bytes) {
  CheckBreak();
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (data[i] != bellByte) continue;
    WriteRun(data + start, i - start);
    start = i + 1;
    SpeakerTone(bellHertz);
    WaitMilliseconds(bellMilliseconds);
    SpeakerOff();
    CheckBreak();
  }
  WriteRun(data + start, bytes.size() - start);
}

void ConsoleNewLine() {
  CheckBreak();
  ScreenNewLine(screen);
  Backend().NewLine();
}

void ConsoleSetForeground(uint8_t colour) { ScreenSetForeground(screen, colour); }
void ConsoleSetBackground(uint8_t colour) { ScreenSetBackground(screen, colour); }

void ConsoleSetCursorLines(uint8_t firstLine, uint8_t lastLine) {
  screen.cursorFirstLine = firstLine;
  screen.cursorLastLine = lastLine;
  Backend().CursorShapeChanged();
}

// Takes a key from the backend into the buffer, waiting at most timeoutMs.
static bool FillKeyBuffer(int timeoutMs) {
  if (keyboard.keyBuffered || keyboard.scanPending) return true;
  PcKey key{};
  Backend().Present();
  if (!Backend().PollKey(timeoutMs, key)) return false;
  if (key.ctrlBreak) {
    breakRequested = 1;
    CheckBreak();
  }
  keyboard.bufferedKey = key;
  keyboard.keyBuffered = true;
  return true;
}

bool ConsoleKeyWaiting() {
  CheckBreak();
  bool waiting = FillKeyBuffer(0);
  CheckBreak();
  return waiting;
}

// The polling loop of the PC as one wait: asleep until a key or a signal.
void ConsoleWaitForKey() {
  CheckBreak();
  while (!FillKeyBuffer(-1)) CheckBreak();
  CheckBreak();
}

// An extended key with this scan code: 0 now, the scan code next.
static uint8_t ExtendedChar(uint8_t scan) {
  keyboard.scanPending = true;
  keyboard.pendingScan = scan;
  return 0;
}

uint8_t ConsoleReadChar() {
  CheckBreak();
  if (keyboard.scanPending) {
    keyboard.scanPending = false;
    return keyboard.pendingScan;
  }
  while (!FillKeyBuffer(-1)) {
    CheckBreak();
  }
  CheckBreak();
  keyboard.keyBuffered = false;
  keyboard.keyOfBurst = keyboard.burstKeys > 0;
  if (keyboard.burstKeys > 0) --keyboard.burstKeys;
  if (keyboard.bufferedKey.ch == 0) return ExtendedChar(keyboard.bufferedKey.scan);
  return keyboard.bufferedKey.ch;
}

bool KeyTypedDuringATone() { return keyboard.keyOfBurst; }

// Esc, then a digit within a second: the function key of that number (0 is
// F10), for terminals whose function keys are missing or taken by the
// system; Esc Esc and a digit is its Alt form (Esc Esc 0 is Alt-F10). A
// terminal sends Esc and a digit typed at once as Alt and the digit, which
// counts the same.
static bool FunctionKeyDigit(const PcKey& key, int& number) {
  if (key.ctrlBreak) return false;
  if (key.ch >= '1' && key.ch <= '9') {
    number = key.ch - '0';
  } else if (key.ch == '0') {
    number = 10;
  } else if (key.ch == 0 && key.scan >= ScanAlt1 && key.scan < ScanAlt1 + 10) {
    number = key.scan - ScanAlt1 + 1;
  } else {
    return false;
  }
  return true;
}

static constexpr int escDigitMs = 1000;

uint8_t ConsoleReadCommandChar() {
  uint8_t c = ConsoleReadChar();
  if (c == 0 && keyboard.scanPending && keyboard.pendingScan >= ScanAlt1 && keyboard.pendingScan < ScanAlt1 + 10) {
    keyboard.pendingScan = static_cast<uint8_t>(ScanF1 + keyboard.pendingScan - ScanAlt1);
    return 0;
  }
  if (c != 27) return c;
  int number = 0;
  if (!FillKeyBuffer(escDigitMs)) return c;
  if (FunctionKeyDigit(keyboard.bufferedKey, number)) {
    keyboard.keyBuffered = false;
    // Esc and Alt-digit is Esc Esc digit typed at once.
    bool alt = keyboard.bufferedKey.ch == 0;
    return ExtendedChar(static_cast<uint8_t>((alt ? ScanAltF1 : ScanF1) + number - 1));
  }
  if (keyboard.bufferedKey.ch != 27) return c;
  keyboard.keyBuffered = false;
  if (FillKeyBuffer(escDigitMs) && keyboard.bufferedKey.ch != 0 && FunctionKeyDigit(keyboard.bufferedKey, number)) {
    keyboard.keyBuffered = false;
    return ExtendedChar(static_cast<uint8_t>(ScanAltF1 + number - 1));
  }
  return c;
}

void SpeakerTone(uint16_t hertz) {
  speaker.toneHertz = hertz;
  speaker.toneMilliseconds = 0;
  Backend().ToneStarted(hertz);
}

// Keys that find the keyboard buffer full are refused with the short high
// tone the PC's keyboard handler gives, but once a burst: the keys refused
// while a tone sounds (that one, or another) are dropped without one more,
// so a paste costs one tone, not one for each key, and the keys after it
// are read at once. The PC sounded each.
constexpr uint16_t refusedKeyHertz = 1760;
constexpr uint16_t refusedKeyMilliseconds = 62;

static void SoundRefusedKeys(bool duringTone) {
  if (Backend().TakeRefusedKeys() == 0 || breakRequested) return;
  if (!duringTone) {
    Backend().ToneStarted(refusedKeyHertz);
    Backend().WaitThroughTone(HostToneWait(refusedKeyMilliseconds));
    Backend().Tone(refusedKeyHertz, refusedKeyMilliseconds);
  }
  Backend().TakeRefusedKeys();
}

// At a tone's end: the keys the backend holds now came while it sounded (a
// key already taken into the buffer here was typed before it).
static void MarkBurst() { keyboard.burstKeys = Backend().KeysHeld(); }

void WaitMilliseconds(uint16_t milliseconds) {
  if (speaker.toneHertz != 0) speaker.toneMilliseconds += milliseconds;
  Backend().Present();
  if (speaker.toneHertz != 0)
    Backend().WaitThroughTone(HostToneWait(milliseconds));
  else
    Backend().Wait(milliseconds);
  // During a tone the refused keys are dealt with once it stops.
  if (speaker.toneHertz == 0) SoundRefusedKeys(false);
}

void SpeakerOff() {
  if (speaker.toneHertz != 0) Backend().Tone(speaker.toneHertz, speaker.toneMilliseconds);
  speaker.toneHertz = 0;
  speaker.toneMilliseconds = 0;
  SoundRefusedKeys(true);
  MarkBurst();
}
