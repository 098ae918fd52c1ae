// Every key sequence the console knows, as named rows: where the row comes
// from (a terminfo capability, or the terminal family that sends it), the
// bytes, and the PC key. Rows are kept sorted by their bytes, so a lookup is
// a binary search, not a scan.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "doshost/console/pc_keys.h"

struct KeyRow {
  std::string name;   // terminfo capability ("kf1") or terminal family ("xterm")
  std::string bytes;
  PcKey key;
};

struct KeyTable {
  std::vector<KeyRow> rows;  // sorted by bytes, no two alike
  size_t longestRow = 0;     // bytes of the longest row
};

// Puts a row into the table. A row with the same bytes is replaced only
// when replace is set (terminfo's rows win over the built-in ones).
void PutKeyRow(KeyTable& table, KeyRow row, bool replace);

// The longest row whose bytes begin text (nullptr: none), and whether a
// longer row could still grow out of text.
struct KeyTableMatch {
  const KeyRow* longest = nullptr;
  bool couldGrow = false;
};
KeyTableMatch MatchKeyTable(const KeyTable& table, std::string_view text);

// The built-in rows: what xterm, rxvt, screen/tmux, st and the Linux console send.
void PutBuiltInKeyRows(KeyTable& table);

// The terminfo key capabilities the console reads, each with its PC key.
struct TerminfoKey {
  std::string capability;
  PcKey key;
};
std::vector<TerminfoKey> TerminfoKeys(bool xtermFunctionKeyBanks);

// The Alt form of a key, when the PC keyboard has one.
bool AltFormOf(PcKey key, PcKey& alt);
