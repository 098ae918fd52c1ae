// Terminal bytes to PC keys.
//
// Every escape sequence the decoder knows is one row of decoder.table:
// terminfo's strings and the built-in rows of what xterm, rxvt, screen/tmux,
// st and the Linux console send. A sequence is matched by the longest row;
// while the bytes so far could still grow into a longer row, the decoder
// waits. Escape sequences that no row knows are measured by their ECMA-48
// structure (CSI params intermediates final, SS3 final) and dropped whole, so
// that no part of them turns up as typed text.
#include "doshost/terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

#include "doshost/text/cp437.h"

namespace {

const uint8_t kEsc = 0x1B;
const size_t kLongestSequence = 32;  // an unfinished sequence this long is noise
const uint8_t kMouseReportBytes = 3;  // after ESC [ M: button, column, row

// ---- Decoding ------------------------------------------------------------

enum class Outcome {
  NeedMore,     // the bytes so far may still become a longer sequence
  Key,          // a known sequence of length bytes
  Unknown,      // a complete sequence of length bytes that no entry knows
  TooLong,      // length bytes of an unknown sequence too long to hold; the rest follows
  NotSequence,  // the bytes do not start an escape sequence
};
struct SequenceMatch {
  Outcome outcome;
  size_t length = 0;
  PcKey key{0, 0};
};

// The longest row that starts the text; waits while the text is the
// beginning of a longer row, unless no more bytes are coming (final).
SequenceMatch MatchTable(const KeyDecoder& decoder, std::string_view text, bool final) {
  const KeyTableMatch match = MatchKeyTable(decoder.table, text);
  if (match.couldGrow && !final) return {Outcome::NeedMore};
  if (match.longest != nullptr) return {Outcome::Key, match.longest->bytes.size(), match.longest->key};
  return {Outcome::NotSequence};
}

bool InRange(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

// Where an escape sequence that no entry knows ends, from its structure.
SequenceMatch MatchStructure(std::string_view text, bool final) {
  if (text.size() < 2) return {final ? Outcome::NotSequence : Outcome::NeedMore};
  const char introducer = text[1];
  if (introducer != '[' && introducer != 'O') return {Outcome::NotSequence};
  size_t i = 2;
  while (i < text.size() && InRange(static_cast<uint8_t>(text[i]), 0x30, 0x3F)) ++i;  // parameters
  if (introducer == '[') {
    while (i < text.size() && InRange(static_cast<uint8_t>(text[i]), 0x20, 0x2F)) ++i;  // intermediates
  }
  if (i < text.size()) {
    const uint8_t finalByte = static_cast<uint8_t>(text[i]);
    if (InRange(finalByte, introducer == '[' ? 0x40 : 0x20, 0x7E)) return {Outcome::Unknown, i + 1};
    // Broken off by a byte that cannot belong to it: what came before is dropped.
    return i == 2 ? SequenceMatch{Outcome::NotSequence} : SequenceMatch{Outcome::Unknown, i};
  }
  if (text.size() >= kLongestSequence) return {Outcome::TooLong, text.size()};
  if (!final) return {Outcome::NeedMore};
  // ESC [ or ESC O with nothing after it was Alt-[ or Alt-O.
  return text.size() == 2 ? SequenceMatch{Outcome::NotSequence} : SequenceMatch{Outcome::Unknown, text.size()};
}

// What may still follow the first bytes of an over-long sequence.
enum DropState : uint8_t { NotDropping = 0, DropCsiParameters, DropCsiIntermediates, DropSs3Parameters };

uint8_t DropStateAfter(std::string_view sequence) {
  if (sequence[1] == 'O') return DropSs3Parameters;
  return InRange(static_cast<uint8_t>(sequence.back()), 0x20, 0x2F) ? DropCsiIntermediates : DropCsiParameters;
}

// Drops the rest of an over-long sequence from the start of text, by the
// same structure as MatchStructure, so that the sequence goes whole however
// the line cut it up. Returns the bytes dropped.
size_t DropSequenceRest(KeyDecoder& decoder, std::string_view text) {
  const bool csi = decoder.droppingSequence != DropSs3Parameters;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (decoder.droppingSequence != DropCsiIntermediates && InRange(byte, 0x30, 0x3F)) continue;
    if (csi && InRange(byte, 0x20, 0x2F)) {
      decoder.droppingSequence = DropCsiIntermediates;
      continue;
    }
    decoder.droppingSequence = NotDropping;
    // Its final byte ends it; any other byte is no part of it.
    return InRange(byte, csi ? 0x40 : 0x20, 0x7E) ? i + 1 : i;
  }
  return text.size();
}

// A sequence at the start of text (text[0] is ESC).
SequenceMatch MatchSequence(const KeyDecoder& decoder, std::string_view text, bool final) {
  const SequenceMatch known = MatchTable(decoder, text, final);
  if (known.outcome != Outcome::NotSequence) return known;
  return MatchStructure(text, final);
}

void GiveCodePoint(char32_t ch, std::vector<PcKey>& keys) {
  uint8_t byte = 0;
  // A glyph of a control byte (← is 0x1B) would act as that control key.
  if (UnicodeToCp437(ch, byte) && byte >= 0x20) keys.push_back(CharKey(byte));
}

// A byte of 0x80 or more that is no part of a UTF-8 character: a Latin-1
// character, unless the locale is UTF-8 (then it is a broken one, dropped).
size_t GiveLoneHighByte(const KeyDecoder& decoder, uint8_t byte, std::vector<PcKey>& keys) {
  if (!decoder.utf8) GiveCodePoint(byte, keys);
  return 1;
}

// A byte of 0x80 or more: well-formed UTF-8 is a character in any locale.
// Returns the bytes used, 0 when the character is not complete yet.
size_t DecodeHighByte(const KeyDecoder& decoder, std::string_view text, bool final, std::vector<PcKey>& keys) {
  const uint8_t lead = static_cast<uint8_t>(text[0]);
  size_t length = 0;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
  } else {
    return GiveLoneHighByte(decoder, lead, keys);
  }
  char32_t ch = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i == text.size()) return final ? GiveLoneHighByte(decoder, lead, keys) : 0;
    const uint8_t next = static_cast<uint8_t>(text[i]);
    if (!InRange(next, 0x80, 0xBF)) return GiveLoneHighByte(decoder, lead, keys);
    ch = (ch << 6) | (next & 0x3F);
  }
  const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
  if (ch < lowest[length] || surrogate || ch > 0x10FFFF) return GiveLoneHighByte(decoder, lead, keys);
  GiveCodePoint(ch, keys);
  return length;
}

PcKey ByteKey(const KeyDecoder& decoder, uint8_t byte) {
  switch (byte) {
    case 0x00: return ExtendedKey(ScanCtrlAt);  // Ctrl-@ on the PC
    case 0x03:
      if (decoder.rawCtrlC) {
        PcKey key{0, 0};
        key.ctrlBreak = true;
        return key;
      }
      return CharKey(byte);
    case 0x7F: return CharKey(8);  // the Backspace key of most terminals
    default: return CharKey(byte);
  }
}

size_t DecodeEscape(KeyDecoder& decoder, std::string_view text, bool final, std::vector<PcKey>& keys);

// Decodes the key at the start of text into keys. Returns the bytes used; 0
// means the bytes so far are not enough to tell.
size_t DecodeKey(KeyDecoder& decoder, std::string_view text, bool final, std::vector<PcKey>& keys) {
  const uint8_t first = static_cast<uint8_t>(text[0]);
  if (first == kEsc) return DecodeEscape(decoder, text, final, keys);
  const SequenceMatch known = MatchTable(decoder, text, final);  // terminfo may name plain bytes too
  if (known.outcome == Outcome::NeedMore) return 0;
  if (known.outcome == Outcome::Key) {
    keys.push_back(known.key);
    return known.length;
  }
  if (first >= 0x80) return DecodeHighByte(decoder, text, final, keys);
  keys.push_back(ByteKey(decoder, first));
  return 1;
}

// Gives the Alt form of key, or Esc and the key when it has none.
void GiveAltKey(PcKey key, std::vector<PcKey>& keys) {
  PcKey alt{0, 0};
  if (AltFormOf(key, alt)) {
    keys.push_back(alt);
  } else {
    keys.push_back(CharKey(kEsc));
    keys.push_back(key);
  }
}

size_t DecodeEscape(KeyDecoder& decoder, std::string_view text, bool final, std::vector<PcKey>& keys) {
  const SequenceMatch sequence = MatchSequence(decoder, text, final);
  switch (sequence.outcome) {
    case Outcome::NeedMore: return 0;
    case Outcome::Key: keys.push_back(sequence.key); return sequence.length;
    case Outcome::Unknown:
      // A mouse report left switched on by another program: its three
      // bytes of button and position are no typed text.
      if (text.substr(0, sequence.length) == "\x1b[M") decoder.mouseBytesLeft = kMouseReportBytes;
      return sequence.length;
    case Outcome::TooLong:
      decoder.droppingSequence = DropStateAfter(text.substr(0, sequence.length));
      return sequence.length;
    case Outcome::NotSequence: break;
  }
  if (text.size() == 1) {  // only when final: nothing followed in time
    keys.push_back(CharKey(kEsc));
    return 1;
  }
  const std::string_view rest = text.substr(1);
  if (rest[0] == kEsc) {
    // ESC before an escape sequence is Alt of its key (screen, tmux, rxvt);
    // ESC before anything else was the Esc key itself.
    const SequenceMatch inner = MatchSequence(decoder, rest, final);
    switch (inner.outcome) {
      case Outcome::NeedMore: return 0;
      case Outcome::Key: GiveAltKey(inner.key, keys); return 1 + inner.length;
      case Outcome::Unknown: return 1 + inner.length;
      case Outcome::TooLong:
        decoder.droppingSequence = DropStateAfter(rest.substr(0, inner.length));
        return 1 + inner.length;
      case Outcome::NotSequence: break;
    }
    keys.push_back(CharKey(kEsc));
    return 1;
  }
  // ESC before an ordinary key is Alt of that key.
  std::vector<PcKey> inner;
  const size_t used = DecodeKey(decoder, rest, final, inner);
  if (used == 0) return 0;
  if (inner.size() == 1) {
    GiveAltKey(inner[0], keys);
    return 1 + used;
  }
  // The byte after the Esc gave no key (a character code page 437 lacks).
  keys.push_back(CharKey(kEsc));
  return 1;
}

// Decodes as many keys as the pending bytes hold.
void DecodePending(KeyDecoder& decoder, bool final, std::vector<PcKey>& keys) {
  const std::string_view text = decoder.pending;
  size_t done = 0;
  while (done < text.size()) {
    if (decoder.mouseBytesLeft > 0) {
      const size_t drop = std::min<size_t>(decoder.mouseBytesLeft, text.size() - done);
      decoder.mouseBytesLeft = static_cast<uint8_t>(decoder.mouseBytesLeft - drop);
      done += drop;
      continue;
    }
    if (decoder.droppingSequence != NotDropping) {
      done += DropSequenceRest(decoder, text.substr(done));
      continue;
    }
    const size_t used = DecodeKey(decoder, text.substr(done), final, keys);
    if (used == 0) break;
    done += used;
  }
  decoder.pending.erase(0, done);
}

}  // namespace

void InitKeyDecoder(KeyDecoder& decoder) {
  decoder.pending.clear();
  decoder.pendingSinceMs = 0;
  decoder.droppingSequence = NotDropping;
  decoder.mouseBytesLeft = 0;
  PutBuiltInKeyRows(decoder.table);
}

void AddKeySequence(KeyDecoder& decoder, const std::string& bytes, PcKey key, const char* name) {
  PutKeyRow(decoder.table, KeyRow{name, bytes, key}, true);
}

void FeedKeyBytes(KeyDecoder& decoder, std::span<const uint8_t> bytes, int64_t nowMs, std::vector<PcKey>& keys) {
  if (bytes.empty()) return;
  decoder.pending.append(bytes.begin(), bytes.end());
  // The wait for a lone Esc runs from the latest byte: a sequence that a slow
  // line delivers in pieces is still one key.
  decoder.pendingSinceMs = nowMs;
  DecodePending(decoder, false, keys);
}

static bool Waiting(const KeyDecoder& decoder) {
  return !decoder.pending.empty() || decoder.droppingSequence != NotDropping || decoder.mouseBytesLeft > 0;
}

void ExpireKeyBytes(KeyDecoder& decoder, int64_t nowMs, std::vector<PcKey>& keys) {
  if (!Waiting(decoder) || nowMs - decoder.pendingSinceMs < decoder.escDelayMs) return;
  DecodePending(decoder, true, keys);
  decoder.pending.clear();  // with no more bytes to come every byte has been decided
  decoder.droppingSequence = NotDropping;  // and an over-long sequence has ended
  decoder.mouseBytesLeft = 0;
}

int KeyDecoderTimeoutMs(const KeyDecoder& decoder, int64_t nowMs) {
  if (!Waiting(decoder)) return -1;
  const int64_t left = decoder.pendingSinceMs + decoder.escDelayMs - nowMs;
  return left > 0 ? static_cast<int>(left) : 0;
}
