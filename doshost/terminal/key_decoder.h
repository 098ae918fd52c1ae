// Terminal bytes to PC keys: a pure function of the bytes and their arrival
// times, so that it can be tested without a terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "doshost/terminal/key_table.h"
#include "doshost/console/pc_keys.h"

struct KeyDecoder {
  KeyTable table;                      // terminfo's rows and the built-in ones
  std::string pending;                 // bytes of an unfinished sequence
  int64_t pendingSinceMs = 0;
  int escDelayMs = 25;                 // a lone Esc is Esc after this long
  // Typed non-ASCII that is well-formed UTF-8 is taken as UTF-8 whatever the
  // locale; other bytes are Latin-1 unless the locale is UTF-8 (then they are
  // dropped as broken).
  bool utf8 = true;                    // the locale is UTF-8
  bool rawCtrlC = true;                // byte 3 is Ctrl-Break, not a character
  // Not 0 while the rest of an unknown sequence that grew too long to hold
  // is being dropped as it comes: which of its bytes may still follow.
  uint8_t droppingSequence = 0;
  // Bytes of a mouse report (X10 form: ESC [ M and three bytes) still to drop.
  uint8_t mouseBytesLeft = 0;
};

// Adds the built-in rows (xterm, rxvt, screen/tmux, st, the Linux console).
// Terminfo's strings, added with AddKeySequence before or after, win over them.
void InitKeyDecoder(KeyDecoder& decoder);
void AddKeySequence(KeyDecoder& decoder, const std::string& bytes, PcKey key, const char* name = "terminfo");

// Feeds bytes that arrived at nowMs; complete keys are appended to keys.
void FeedKeyBytes(KeyDecoder& decoder, std::span<const uint8_t> bytes, int64_t nowMs, std::vector<PcKey>& keys);
// Called when no byte came: a pending lone Esc (or an unfinished sequence)
// that has waited escDelayMs is given out as its keys.
void ExpireKeyBytes(KeyDecoder& decoder, int64_t nowMs, std::vector<PcKey>& keys);
// Milliseconds until ExpireKeyBytes would give something out; -1 when nothing is pending.
int KeyDecoderTimeoutMs(const KeyDecoder& decoder, int64_t nowMs);
