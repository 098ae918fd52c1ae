#include "conkit/console.h"

#include <cstdio>
#include <unistd.h>

#include "doshost/run_error.h"
#include "doshost/screen_model.h"
#include "doshost/terminal.h"

ConsoleBackend* consoleBackend = nullptr;
volatile int breakRequested = 0;

// The keyboard buffer: a key taken from the backend, and the scan code that
// the next ConsoleReadChar returns after an extended key's 0.
static bool keyBuffered = false;
static PcKey bufferedKey{};
static bool scanPending = false;
static uint8_t pendingScan = 0;

static uint16_t toneHertz = 0;
static unsigned toneMilliseconds = 0;

static ConsoleBackend& Backend() {
  if (consoleBackend == nullptr) consoleBackend = NullConsole();
  return *consoleBackend;
}

// Ctrl-Break, acted on at the next screen write or key read: the keys waiting
// are dropped, "^C" and a line end go to the cursor, and the program ends.
static void CheckBreak() {
  if (!breakRequested) return;
  breakRequested = 0;
  keyBuffered = false;
  scanPending = false;
  const uint8_t caret[] = {'^', 'C'};
  ScreenWrite(screen, caret, 2);
  Backend().Wrote(caret, 2, false);
  ScreenNewLine(screen);
  Backend().NewLine();
  Backend().Present();
  HostExit(255);
}

void ConsoleInit(ConsoleMode mode) {
  ResetScreenModel(screen, 0x07);
  keyBuffered = false;
  scanPending = false;
  breakRequested = 0;
  consoleBackend = OpenTerminalConsole(mode);
  if (consoleBackend == nullptr) {
    if (mode == ConsoleMode::FullScreen) {
      static const char message[] = "This program needs a terminal to run in.\n";
      ssize_t ignored = write(2, message, sizeof message - 1);
      (void)ignored;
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

void ConsoleWrite(std::string_view bytes) {
  CheckBreak();
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScreenWrite(screen, data, bytes.size());
  Backend().Wrote(data, bytes.size(), false);
}

void ConsoleWriteGlyphs(std::string_view bytes) {
  CheckBreak();
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScreenWriteGlyphs(screen, data, bytes.size());
  Backend().Wrote(data, bytes.size(), true);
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
  if (keyBuffered || scanPending) return true;
  PcKey key{};
  Backend().Present();
  if (!Backend().PollKey(timeoutMs, key)) return false;
  if (key.ctrlBreak) {
    breakRequested = 1;
    CheckBreak();
  }
  bufferedKey = key;
  keyBuffered = true;
  return true;
}

bool ConsoleKeyWaiting() {
  CheckBreak();
  // A short blocking wait: the callers poll in a loop, and this keeps that
  // loop from burning the CPU while still answering at once when a key comes.
  bool waiting = FillKeyBuffer(50);
  CheckBreak();
  return waiting;
}

void ConsoleWaitForKey() {
  while (!ConsoleKeyWaiting()) {
  }
}

uint8_t ConsoleReadChar() {
  CheckBreak();
  if (scanPending) {
    scanPending = false;
    return pendingScan;
  }
  while (!FillKeyBuffer(-1)) {
    CheckBreak();
  }
  CheckBreak();
  keyBuffered = false;
  if (bufferedKey.ch == 0) {
    scanPending = true;
    pendingScan = bufferedKey.scan;
    return 0;
  }
  return bufferedKey.ch;
}

void SpeakerTone(uint16_t hertz) {
  toneHertz = hertz;
  toneMilliseconds = 0;
  Backend().ToneStarted(hertz);
}

void WaitMilliseconds(uint16_t milliseconds) {
  if (toneHertz != 0) toneMilliseconds += milliseconds;
  Backend().Present();
  Backend().Wait(milliseconds);
}

void SpeakerOff() {
  if (toneHertz != 0) Backend().Tone(toneHertz, toneMilliseconds);
  toneHertz = 0;
  toneMilliseconds = 0;
}
