#include "doshost/terminal/key_table.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "doshost/text/ascii.h"

namespace {

// The four scan codes of a key that the BIOS tells apart by modifier. The
// cursor keys have no Shift form of their own.
struct KeyForms {
  uint8_t plain, shift, ctrl, alt;
};

enum KeyName {
  RowF1, RowF2, RowF3, RowF4, RowF5, RowF6, RowF7, RowF8, RowF9, RowF10, RowF11, RowF12,
  RowHome, RowUp, RowPgUp, RowLeft, RowRight, RowEnd, RowDown, RowPgDn, RowIns, RowDel,
  RowBackTab,
};

constexpr uint8_t Plus(uint8_t scan, int n) { return static_cast<uint8_t>(scan + n); }

const KeyForms kForms[] = {
    {Plus(ScanF1, 0), Plus(ScanShiftF1, 0), Plus(ScanCtrlF1, 0), Plus(ScanAltF1, 0)},
    {Plus(ScanF1, 1), Plus(ScanShiftF1, 1), Plus(ScanCtrlF1, 1), Plus(ScanAltF1, 1)},
    {Plus(ScanF1, 2), Plus(ScanShiftF1, 2), Plus(ScanCtrlF1, 2), Plus(ScanAltF1, 2)},
    {Plus(ScanF1, 3), Plus(ScanShiftF1, 3), Plus(ScanCtrlF1, 3), Plus(ScanAltF1, 3)},
    {Plus(ScanF1, 4), Plus(ScanShiftF1, 4), Plus(ScanCtrlF1, 4), Plus(ScanAltF1, 4)},
    {Plus(ScanF1, 5), Plus(ScanShiftF1, 5), Plus(ScanCtrlF1, 5), Plus(ScanAltF1, 5)},
    {Plus(ScanF1, 6), Plus(ScanShiftF1, 6), Plus(ScanCtrlF1, 6), Plus(ScanAltF1, 6)},
    {Plus(ScanF1, 7), Plus(ScanShiftF1, 7), Plus(ScanCtrlF1, 7), Plus(ScanAltF1, 7)},
    {Plus(ScanF1, 8), Plus(ScanShiftF1, 8), Plus(ScanCtrlF1, 8), Plus(ScanAltF1, 8)},
    {Plus(ScanF1, 9), Plus(ScanShiftF1, 9), Plus(ScanCtrlF1, 9), Plus(ScanAltF1, 9)},
    {ScanF11, ScanShiftF11, ScanCtrlF11, ScanAltF11},
    {ScanF12, ScanShiftF12, ScanCtrlF12, ScanAltF12},
    {ScanHome, ScanHome, ScanCtrlHome, ScanAltHome},
    {ScanUp, ScanUp, ScanCtrlUp, ScanAltUp},
    {ScanPgUp, ScanPgUp, ScanCtrlPgUp, ScanAltPgUp},
    {ScanLeft, ScanLeft, ScanCtrlLeft, ScanAltLeft},
    {ScanRight, ScanRight, ScanCtrlRight, ScanAltRight},
    {ScanEnd, ScanEnd, ScanCtrlEnd, ScanAltEnd},
    {ScanDown, ScanDown, ScanCtrlDown, ScanAltDown},
    {ScanPgDn, ScanPgDn, ScanCtrlPgDn, ScanAltPgDn},
    {ScanIns, ScanIns, ScanCtrlIns, ScanAltIns},
    {ScanDel, ScanDel, ScanCtrlDel, ScanAltDel},
    // Shift-Tab; Ctrl-Tab and Alt-Tab as the enhanced keyboard gives them
    {ScanShiftTab, ScanShiftTab, ScanCtrlTab, ScanAltTab},
};

// Alt takes precedence over Ctrl and Ctrl over Shift, as on the PC keyboard.
PcKey FormKey(int row, bool shift, bool ctrl, bool alt) {
  const KeyForms& forms = kForms[row];
  if (alt) return ExtendedKey(forms.alt);
  if (ctrl) return ExtendedKey(forms.ctrl);
  if (shift) return ExtendedKey(forms.shift);
  return ExtendedKey(forms.plain);
}

// xterm's modifier parameter: 1 plus 1 for Shift, 2 for Alt, 4 for Ctrl, 8 for Meta.
PcKey ModifiedKey(int row, int modifier, bool shifted = false) {
  const int bits = modifier - 1;
  return FormKey(row, shifted || (bits & 1) != 0, (bits & 4) != 0, (bits & 10) != 0);
}

// The built-in rows are gathered unsorted and go into the table at once:
// put one at a time, their several hundred inserts into a sorted vector
// cost more than all the rest of the start-up.
void Put(std::vector<KeyRow>& rows, const char* family, const std::string& bytes, PcKey key) {
  rows.push_back(KeyRow{family, bytes, key});
}

bool BytesLess(const KeyRow& a, const KeyRow& b) { return a.bytes < b.bytes; }
bool SameBytes(const KeyRow& a, const KeyRow& b) { return a.bytes == b.bytes; }

// As PutKeyRow without replace, row by row: a row already in the table
// stays, and of two new rows with the same bytes the first is kept.
void MergeKeyRows(KeyTable& table, std::vector<KeyRow> rows) {
  std::erase_if(rows, [](const KeyRow& r) { return r.bytes.empty(); });
  std::stable_sort(rows.begin(), rows.end(), BytesLess);
  std::vector<KeyRow> merged;
  merged.reserve(table.rows.size() + rows.size());
  // Of equal rows, std::merge puts the first range's first.
  std::merge(std::make_move_iterator(table.rows.begin()), std::make_move_iterator(table.rows.end()),
             std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()), std::back_inserter(merged),
             BytesLess);
  merged.erase(std::unique(merged.begin(), merged.end(), SameBytes), merged.end());
  for (const KeyRow& row : merged) table.longestRow = std::max(table.longestRow, row.bytes.size());
  table.rows = std::move(merged);
}

// CSI n ~ keys: the VT220 codes that xterm, screen/tmux and the Linux console
// send, and rxvt's Home and End (7, 8) and its shifted F3-F10 (25-34).
struct TildeKey {
  int code;
  int row;
  bool shifted;
};
const TildeKey kTildeKeys[] = {
    {1, RowHome, false},  {2, RowIns, false},   {3, RowDel, false},   {4, RowEnd, false},
    {5, RowPgUp, false},  {6, RowPgDn, false},  {7, RowHome, false},  {8, RowEnd, false},
    {11, RowF1, false},   {12, RowF2, false},   {13, RowF3, false},   {14, RowF4, false},
    {15, RowF5, false},   {17, RowF6, false},   {18, RowF7, false},   {19, RowF8, false},
    {20, RowF9, false},   {21, RowF10, false},  {23, RowF11, false},  {24, RowF12, false},
    {25, RowF3, true},    {26, RowF4, true},    {28, RowF5, true},    {29, RowF6, true},
    {31, RowF7, true},    {32, RowF8, true},    {33, RowF9, true},    {34, RowF10, true},
};

// Keys named by the final byte of CSI 1;m X (xterm) and of SS3 X.
struct FinalKey {
  char final;
  int row;
};
const FinalKey kFinalKeys[] = {
    {'A', RowUp},  {'B', RowDown}, {'C', RowRight}, {'D', RowLeft}, {'H', RowHome},
    {'F', RowEnd}, {'P', RowF1},   {'Q', RowF2},    {'R', RowF3},   {'S', RowF4},
};

// Keypad keys in application mode (SS3 X): the characters they stand for.
const char kKeypadFinals[] = "MXjklmnopqrstuvwxy I";
const char kKeypadChars[] = "\r=*+,-./0123456789 \t";

const int kFirstModifier = 2, kLastModifier = 16;

void PutXtermRows(std::vector<KeyRow>& rows) {
  for (const TildeKey& key : kTildeKeys) {
    const std::string code = std::to_string(key.code);
    Put(rows, "xterm", "\x1b[" + code + "~", ModifiedKey(key.row, 1, key.shifted));
    for (int m = kFirstModifier; m <= kLastModifier; ++m) {
      Put(rows, "xterm", "\x1b[" + code + ";" + std::to_string(m) + "~", ModifiedKey(key.row, m, key.shifted));
    }
  }
  for (const FinalKey& key : kFinalKeys) {
    Put(rows, "xterm", std::string("\x1bO") + key.final, ExtendedKey(kForms[key.row].plain));
    // Unmodified F1-F4 come as SS3 P..S only; the cursor keys as CSI too.
    if (key.row < RowF1 || key.row > RowF4) {
      Put(rows, "xterm", std::string("\x1b[") + key.final, ExtendedKey(kForms[key.row].plain));
    }
    for (int m = kFirstModifier; m <= kLastModifier; ++m) {
      Put(rows, "xterm", "\x1b[1;" + std::to_string(m) + key.final, ModifiedKey(key.row, m));
    }
  }
  Put(rows, "xterm", "\x1b[Z", ExtendedKey(kForms[RowBackTab].plain));
  for (size_t i = 0; kKeypadFinals[i] != 0; ++i) {
    Put(rows, "xterm", std::string("\x1bO") + kKeypadFinals[i], CharKey(static_cast<uint8_t>(kKeypadChars[i])));
  }
}

// rxvt marks Shift with a final $, Ctrl with ^ and both with @, shifted
// arrows as CSI a..d and Ctrl arrows as SS3 a..d.
void PutRxvtRows(std::vector<KeyRow>& rows) {
  for (const TildeKey& key : kTildeKeys) {
    const std::string code = "\x1b[" + std::to_string(key.code);
    Put(rows, "rxvt", code + "$", FormKey(key.row, true, false, false));
    Put(rows, "rxvt", code + "^", FormKey(key.row, key.shifted, true, false));
    Put(rows, "rxvt", code + "@", FormKey(key.row, true, true, false));
  }
  const int arrows[] = {RowUp, RowDown, RowRight, RowLeft};
  for (int i = 0; i < 4; ++i) {
    Put(rows, "rxvt", std::string("\x1b[") + static_cast<char>('a' + i), FormKey(arrows[i], true, false, false));
    Put(rows, "rxvt", std::string("\x1bO") + static_cast<char>('a' + i), FormKey(arrows[i], false, true, false));
  }
}

// The Linux console's F1-F5 (its other keys are the VT220 ones).
void PutLinuxConsoleRows(std::vector<KeyRow>& rows) {
  for (int i = 0; i < 5; ++i) {
    Put(rows, "linux", std::string("\x1b[[") + static_cast<char>('A' + i), ExtendedKey(kForms[RowF1 + i].plain));
  }
}

// st with the keypad in cursor mode sends Delete and Insert as the VT100
// editing functions DCH and IRM.
void PutStRows(std::vector<KeyRow>& rows) {
  Put(rows, "st", "\x1b[P", ExtendedKey(ScanDel));
  Put(rows, "st", "\x1b[4h", ExtendedKey(ScanIns));
  Put(rows, "st", "\x1b[4l", ExtendedKey(ScanIns));
}

}  // namespace

void PutKeyRow(KeyTable& table, KeyRow row, bool replace) {
  if (row.bytes.empty()) return;
  table.longestRow = std::max(table.longestRow, row.bytes.size());
  auto at = std::lower_bound(table.rows.begin(), table.rows.end(), row.bytes,
                             [](const KeyRow& r, const std::string& bytes) { return r.bytes < bytes; });
  if (at != table.rows.end() && at->bytes == row.bytes) {
    if (replace) *at = std::move(row);
    return;
  }
  table.rows.insert(at, std::move(row));
}

KeyTableMatch MatchKeyTable(const KeyTable& table, std::string_view text) {
  KeyTableMatch match;
  if (text.empty()) return match;
  auto less = [](const KeyRow& r, std::string_view bytes) { return std::string_view(r.bytes) < bytes; };
  // Most bytes typed begin no row at all.
  auto first = std::lower_bound(table.rows.begin(), table.rows.end(), text.substr(0, 1), less);
  if (first == table.rows.end() || first->bytes[0] != text[0]) return match;
  // Rows that text begins: every prefix of text, longest first.
  for (size_t length = std::min(text.size(), table.longestRow); length > 0 && match.longest == nullptr; --length) {
    std::string_view prefix = text.substr(0, length);
    auto at = std::lower_bound(table.rows.begin(), table.rows.end(), prefix, less);
    if (at != table.rows.end() && at->bytes == prefix) match.longest = &*at;
  }
  // Rows that begin with text sort right behind it.
  auto at = std::lower_bound(table.rows.begin(), table.rows.end(), text, less);
  if (at != table.rows.end() && at->bytes == text) ++at;
  match.couldGrow = at != table.rows.end() && std::string_view(at->bytes).starts_with(text);
  return match;
}

void PutBuiltInKeyRows(KeyTable& table) {
  std::vector<KeyRow> rows;
  rows.reserve(1024);
  PutXtermRows(rows);
  PutRxvtRows(rows);
  PutLinuxConsoleRows(rows);
  PutStRows(rows);
  MergeKeyRows(table, std::move(rows));
}

std::vector<TerminfoKey> TerminfoKeys(bool xtermFunctionKeyBanks) {
  std::vector<TerminfoKey> keys;
  auto add = [&](std::string name, PcKey key) { keys.push_back(TerminfoKey{std::move(name), key}); };
  for (int i = 0; i < 10; ++i) add("kf" + std::to_string(i + 1), ExtendedKey(Plus(ScanF1, i)));
  add("kf11", ExtendedKey(ScanF11));
  add("kf12", ExtendedKey(ScanF12));
  // Past kf12 only xterm's numbering (twelve keys each for Shift, Ctrl,
  // Ctrl-Shift, Alt) is known; the Linux console counts its own way.
  if (xtermFunctionKeyBanks) {
    struct Bank {
      int first;
      uint8_t f1Scan, f11Scan;
    };
    const Bank banks[] = {{13, ScanShiftF1, ScanShiftF11}, {25, ScanCtrlF1, ScanCtrlF11}, {49, ScanAltF1, ScanAltF11}};
    for (const Bank& b : banks) {
      for (int i = 0; i < 12; ++i) {
        uint8_t scan = i < 10 ? Plus(b.f1Scan, i) : Plus(b.f11Scan, (i - 10) * 2);
        add("kf" + std::to_string(b.first + i), ExtendedKey(scan));
      }
    }
  }
  const TerminfoKey plain[] = {
      {"kcub1", ExtendedKey(ScanLeft)}, {"kcuf1", ExtendedKey(ScanRight)}, {"kcuu1", ExtendedKey(ScanUp)},
      {"kcud1", ExtendedKey(ScanDown)}, {"khome", ExtendedKey(ScanHome)},  {"kend", ExtendedKey(ScanEnd)},
      {"kich1", ExtendedKey(ScanIns)},  {"kdch1", ExtendedKey(ScanDel)},   {"knp", ExtendedKey(ScanPgDn)},
      {"kpp", ExtendedKey(ScanPgUp)},   {"kcbt", ExtendedKey(ScanShiftTab)}, {"kbs", CharKey(8)},
      {"kent", CharKey(13)},
      // The PC gives shifted cursor keys the plain scan codes.
      {"kLFT", ExtendedKey(ScanLeft)},  {"kRIT", ExtendedKey(ScanRight)},  {"kHOM", ExtendedKey(ScanHome)},
      {"kEND", ExtendedKey(ScanEnd)},   {"kIC", ExtendedKey(ScanIns)},     {"kDC", ExtendedKey(ScanDel)},
      {"kNXT", ExtendedKey(ScanPgDn)},  {"kPRV", ExtendedKey(ScanPgUp)},
      // ncurses' extended names: 3 is Alt, 5 is Ctrl.
      {"kLFT5", ExtendedKey(ScanCtrlLeft)}, {"kRIT5", ExtendedKey(ScanCtrlRight)}, {"kUP5", ExtendedKey(ScanCtrlUp)},
      {"kDN5", ExtendedKey(ScanCtrlDown)},  {"kHOM5", ExtendedKey(ScanCtrlHome)},  {"kEND5", ExtendedKey(ScanCtrlEnd)},
      {"kPRV5", ExtendedKey(ScanCtrlPgUp)}, {"kNXT5", ExtendedKey(ScanCtrlPgDn)},  {"kIC5", ExtendedKey(ScanCtrlIns)},
      {"kDC5", ExtendedKey(ScanCtrlDel)},   {"kLFT3", ExtendedKey(ScanAltLeft)},   {"kRIT3", ExtendedKey(ScanAltRight)},
      {"kUP3", ExtendedKey(ScanAltUp)},     {"kDN3", ExtendedKey(ScanAltDown)},    {"kHOM3", ExtendedKey(ScanAltHome)},
      {"kEND3", ExtendedKey(ScanAltEnd)},   {"kPRV3", ExtendedKey(ScanAltPgUp)},   {"kNXT3", ExtendedKey(ScanAltPgDn)},
      {"kIC3", ExtendedKey(ScanAltIns)},    {"kDC3", ExtendedKey(ScanAltDel)},
  };
  keys.insert(keys.end(), std::begin(plain), std::end(plain));
  return keys;
}

bool AltFormOf(PcKey key, PcKey& alt) {
  if (key.ctrlBreak) return false;
  if (key.ch == 0) {
    for (const KeyForms& forms : kForms) {
      if (key.scan == forms.plain || key.scan == forms.shift || key.scan == forms.ctrl || key.scan == forms.alt) {
        alt = ExtendedKey(forms.alt);
        return true;
      }
    }
    return false;
  }
  switch (key.ch) {
    case 8: alt = ExtendedKey(ScanAltBackspace); return true;
    case 9: alt = ExtendedKey(ScanAltTab); return true;
    case 13: alt = ExtendedKey(ScanAltEnter); return true;
    default: break;
  }
  char ch = static_cast<char>(AsciiLower(key.ch));
  // A shifted symbol is Alt of its unshifted key.
  const std::string_view shifted = "!@#$%^&*()_+{}:\"~|<>?";
  const std::string_view unshifted = "1234567890-=[];'`\\,./";
  if (size_t at = shifted.find(ch); at != std::string_view::npos) ch = unshifted[at];

  struct KeyboardRow {
    std::string_view keys;
    uint8_t firstScan;
  };
  static const KeyboardRow kRows[] = {
      {"qwertyuiop[]", ScanAltQ}, {"asdfghjkl;'`", ScanAltA}, {"\\zxcvbnm,./", ScanAltBackslash},
      {"1234567890-=", ScanAlt1},
  };
  for (const KeyboardRow& row : kRows) {
    if (size_t at = row.keys.find(ch); at != std::string_view::npos) {
      alt = ExtendedKey(Plus(row.firstScan, static_cast<int>(at)));
      return true;
    }
  }
  return false;
}
