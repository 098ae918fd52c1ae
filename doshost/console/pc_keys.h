// A key as the PC BIOS delivers it: a character, or 0 and a scan code.
#pragma once
#include <cstdint>

struct PcKey {
  uint8_t ch;    // 0 for an extended key
  uint8_t scan;  // scan code of an extended key
  bool ctrlBreak = false;  // Ctrl-Break (Ctrl-C on a raw terminal); no character
};

constexpr PcKey CharKey(uint8_t ch) { return PcKey{ch, 0}; }
constexpr PcKey ExtendedKey(uint8_t scan) { return PcKey{0, scan}; }

// Scan codes of the extended keys.
enum PcScan : uint8_t {
  ScanCtrlAt = 3,
  ScanAltBackspace = 14,
  ScanShiftTab = 15,
  ScanAltQ = 16,  // Alt-Q..P 16-25 ([ and ] 26, 27)
  ScanAltEnter = 28,
  ScanAltA = 30,  // Alt-A..L 30-38 (; ' ` 39-41)
  ScanAltBackslash = 43,  // then Alt-Z..M 44-50 (, . / 51-53)
  ScanF1 = 59,    // F1-F10 59-68
  ScanHome = 71, ScanUp = 72, ScanPgUp = 73, ScanLeft = 75, ScanRight = 77,
  ScanEnd = 79, ScanDown = 80, ScanPgDn = 81, ScanIns = 82, ScanDel = 83,
  ScanShiftF1 = 84,  // 84-93
  ScanCtrlF1 = 94,   // 94-103
  ScanAltF1 = 104,   // 104-113; Alt-F10 is 113
  ScanCtrlLeft = 115, ScanCtrlRight = 116, ScanCtrlEnd = 117, ScanCtrlPgDn = 118,
  ScanCtrlHome = 119,
  ScanAlt1 = 120,    // Alt-1..Alt-0 120-129
  ScanCtrlPgUp = 132,
  ScanF11 = 133, ScanF12 = 134,
  ScanShiftF11 = 135, ScanShiftF12 = 136,
  ScanCtrlF11 = 137, ScanCtrlF12 = 138,
  ScanAltF11 = 139, ScanAltF12 = 140,
  ScanCtrlUp = 141, ScanCtrlDown = 145, ScanCtrlIns = 146, ScanCtrlDel = 147,
  ScanAltHome = 151, ScanAltUp = 152, ScanAltPgUp = 153, ScanAltLeft = 155,
  ScanAltRight = 157, ScanAltEnd = 159, ScanAltDown = 160, ScanAltPgDn = 161,
  ScanAltIns = 162, ScanAltDel = 163,
  ScanCtrlTab = 148, ScanAltTab = 165,
};
