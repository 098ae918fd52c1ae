// The console operations the programs use: the PC text screen, keyboard and
// speaker, on the screen model and whatever backend shows it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doshost/text/short_string.h"
#include "doshost/console/console_backend.h"

// Makes screen and keyboard ready, on the backend that openBackend gives
// (the program's choice), and starts watching for Ctrl-Break. In FullScreen
// mode a terminal is required: without one the program ends at once with a
// message on standard error and exit code 1.
void ConsoleInit(ConsoleMode mode, ConsoleOpener openBackend);
void ConsoleClear();
void ConsoleMoveTo(uint8_t column, uint8_t row);
// Bytes 7, 8, 10 and 13 act as bell (a tone), backspace (never left of
// column 1), line feed and carriage return; every other byte is its glyph.
void ConsoleWrite(std::string_view bytes);
template <size_t N>
inline void ConsoleWrite(const ShortString<N>& text) { ConsoleWrite(Text(text)); }
void ConsoleNewLine();
void ConsoleSetForeground(uint8_t colour);
void ConsoleSetBackground(uint8_t colour);
bool ConsoleKeyWaiting();
uint8_t ConsoleReadChar();
void SpeakerTone(uint16_t hertz);
void WaitMilliseconds(uint16_t milliseconds);
void SpeakerOff();
// The cursor's scan lines (BIOS video service 01h).
void ConsoleSetCursorLines(uint8_t firstLine, uint8_t lastLine);

// Blocks until a key is waiting, without burning the CPU.
void ConsoleWaitForKey();
// ConsoleReadChar for the loops where Esc has no meaning of its own: Esc
// then a digit 1..9, 0 within a second comes as F1..F10, Esc Esc and a digit
// as Alt-F1..Alt-F10, and Alt and a digit as F1..F10.
uint8_t ConsoleReadCommandChar();

// Whether the key read last was waiting when a tone ended: typed, or
// pasted, while the program was busy sounding it.
bool KeyTypedDuringATone();
