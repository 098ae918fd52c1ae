// Terminal bytes to PC keys: a pure function of the bytes and their arrival
// times, so that it can be tested without a terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "doshost/pc_keys.h"

struct KeySequence {
  std::string bytes;
  PcKey key;
};

struct KeyDecoder {
  std::vector<KeySequence> sequences;  // terminfo's first, then the built-in ones
  std::string pending;                 // bytes of an unfinished sequence
  int64_t pendingSinceMs = 0;
  int escDelayMs = 25;                 // a lone Esc is Esc after this long
  bool utf8 = true;                    // typed non-ASCII arrives as UTF-8
  bool rawCtrlC = true;                // byte 3 is Ctrl-Break, not a character
  // Not 0 while the rest of an unknown sequence that grew too long to hold
  // is being dropped as it comes: which of its bytes may still follow.
  uint8_t droppingSequence = 0;
};

// Sets up the built-in table of xterm, rxvt, screen/tmux and Linux console
// sequences. Terminfo strings (keyName, bytes) are added first with
// AddKeySequence by the terminal backend, so they win over the built-in ones.
void InitKeyDecoder(KeyDecoder& decoder);
void AddKeySequence(KeyDecoder& decoder, const std::string& bytes, PcKey key);

// Feeds bytes that arrived at nowMs; complete keys are appended to keys.
void FeedKeyBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t count, int64_t nowMs, std::vector<PcKey>& keys);
// Called when no byte came: a pending lone Esc (or an unfinished sequence)
// that has waited escDelayMs is given out as its keys.
void ExpireKeyBytes(KeyDecoder& decoder, int64_t nowMs, std::vector<PcKey>& keys);
// Milliseconds until ExpireKeyBytes would give something out; -1 when nothing is pending.
int KeyDecoderTimeoutMs(const KeyDecoder& decoder, int64_t nowMs);
