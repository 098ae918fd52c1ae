// What the terminal can do, from terminfo, with ANSI stand-ins where the
// terminal type is unknown. Every string is ready to send: terminfo's
// padding, which a terminal on a pseudo-terminal or a fast line never needs,
// is taken out.
#pragma once
#include <cstdint>
#include <string>

#include "doshost/errors/host_failure.h"

enum class ShapeStyle { None, Terminfo, Decscusr, LinuxConsole };

struct TerminalCaps {
  bool terminfo = false;      // the terminal type is known to terminfo
  std::string cursorAddress;  // terminfo cup; empty: ANSI CUP
  std::string clearAll = "\033[H\033[2J";
  std::string attributesOff = "\033[m";
  std::string bellSound = "\a";
  std::string cursorHide = "\033[?25l";
  std::string cursorShow = "\033[?25h";
  // An unknown terminal is taken to be ANSI with an application keypad.
  std::string keypadOn = "\033[?1h\033=";
  std::string keypadOff = "\033[?1l\033>";
  std::string altScreenOn = "\033[?1049h";
  std::string altScreenOff = "\033[?1049l";
  ShapeStyle shapeStyle = ShapeStyle::None;
  std::string shapeSet;    // terminfo Ss, one parameter
  std::string shapeReset;  // Se, or its stand-in
  int colourCount = 8;
  bool autoMargin = true;
  bool newlineGlitch = true;  // xenl: the last column does not wrap at once
  bool utf8Output = true;     // glyphs go out as UTF-8, else as ASCII stand-ins
};

// Loads the capabilities of termName on the terminal fd (terminfo's
// setupterm). False, with why in refusal, when the terminal cannot show
// the screen: it cannot move its cursor.
HostFailure LoadTerminalCaps(const char* termName, int fd, TerminalCaps& caps);

// A string capability of the loaded terminal ("" when absent), padding taken out.
std::string TerminfoString(const char* name);
// s without terminfo padding ($<5>, $<2*/>).
std::string WithoutPadding(const std::string& s);
// The bytes that put the cursor at 0-based row and column.
std::string CursorAddressString(const TerminalCaps& caps, int row0, int column0);
// The bytes that give the cursor the shape of scan lines from firstLine on:
// an underline, a block from line 0; bit 5 hides it.
std::string CursorShapeString(const TerminalCaps& caps, uint8_t firstLine);
// True when the locale (LC_ALL, LC_CTYPE, LANG) names UTF-8.
bool LocaleIsUtf8();
