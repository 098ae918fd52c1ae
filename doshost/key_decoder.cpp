// Terminal bytes to PC keys.
//
// Every escape sequence the decoder knows is one entry of decoder.sequences:
// terminfo's strings and a built-in table of what xterm, rxvt, screen/tmux and
// the Linux console send. A sequence is matched by the longest entry; while the
// bytes so far could still grow into a longer entry, the decoder waits. Escape
// sequences that no entry knows are measured by their ECMA-48 structure
// (CSI params intermediates final, SS3 final) and dropped whole, so that no
// part of them turns up as typed text.
#include "doshost/key_decoder.h"

#include <string_view>
#include <unordered_set>

#include "doshost/cp437.h"

namespace {

const uint8_t kEsc = 0x1B;
const size_t kLongestSequence = 32;  // an unfinished sequence this long is noise

PcKey CharKey(uint8_t ch) { return PcKey{ch, 0}; }
PcKey ExtendedKey(uint8_t scan) { return PcKey{0, scan}; }

// The four scan codes of a key that the BIOS tells apart by modifier. The
// cursor keys have no Shift form of their own.
struct KeyForms {
  uint8_t plain, shift, ctrl, alt;
};

enum KeyRow {
  RowF1, RowF2, RowF3, RowF4, RowF5, RowF6, RowF7, RowF8, RowF9, RowF10, RowF11, RowF12,
  RowHome, RowUp, RowPgUp, RowLeft, RowRight, RowEnd, RowDown, RowPgDn, RowIns, RowDel,
  RowBackTab,
};

const KeyForms kForms[] = {
    {59, 84, 94, 104},   {60, 85, 95, 105},   {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},   {64, 89, 99, 109},   {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},  {68, 93, 103, 113},  {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},  {72, 72, 141, 152},  {73, 73, 132, 153},  {75, 75, 115, 155},
    {77, 77, 116, 157},  {79, 79, 117, 159},  {80, 80, 145, 160},  {81, 81, 118, 161},
    {82, 82, 146, 162},  {83, 83, 147, 163},
    {15, 15, 148, 165},  // Shift-Tab; Ctrl-Tab and Alt-Tab as the enhanced keyboard gives them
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

// The Alt form of a key, when the PC keyboard has one.
bool AltKey(PcKey key, PcKey& alt) {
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
    case 8: alt = ExtendedKey(14); return true;
    case 9: alt = ExtendedKey(165); return true;
    case 13: alt = ExtendedKey(28); return true;
    default: break;
  }
  char ch = static_cast<char>(key.ch);
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // A shifted symbol is Alt of its unshifted key.
  const std::string_view shifted = "!@#$%^&*()_+{}:\"~|<>?";
  const std::string_view unshifted = "1234567890-=[];'`\\,./";
  if (size_t at = shifted.find(ch); at != std::string_view::npos) ch = unshifted[at];

  struct KeyRowScans {
    std::string_view keys;
    uint8_t firstScan;
  };
  static const KeyRowScans kRows[] = {
      {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}, {"1234567890-=", 120},
  };
  for (const KeyRowScans& row : kRows) {
    if (size_t at = row.keys.find(ch); at != std::string_view::npos) {
      alt = ExtendedKey(static_cast<uint8_t>(row.firstScan + at));
      return true;
    }
  }
  return false;
}

// ---- The built-in table --------------------------------------------------

using SequenceList = std::vector<KeySequence>;

void AddBuiltIn(SequenceList& list, const std::string& bytes, PcKey key) { list.push_back(KeySequence{bytes, key}); }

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

void AddXtermKeys(SequenceList& list) {
  for (const TildeKey& key : kTildeKeys) {
    const std::string code = std::to_string(key.code);
    AddBuiltIn(list, "\x1b[" + code + "~", ModifiedKey(key.row, 1, key.shifted));
    for (int m = kFirstModifier; m <= kLastModifier; ++m) {
      AddBuiltIn(list, "\x1b[" + code + ";" + std::to_string(m) + "~", ModifiedKey(key.row, m, key.shifted));
    }
  }
  for (const FinalKey& key : kFinalKeys) {
    AddBuiltIn(list, std::string("\x1bO") + key.final, ExtendedKey(kForms[key.row].plain));
    // Unmodified F1-F4 come as SS3 P..S only; the cursor keys as CSI too.
    if (key.row < RowF1 || key.row > RowF4) {
      AddBuiltIn(list, std::string("\x1b[") + key.final, ExtendedKey(kForms[key.row].plain));
    }
    for (int m = kFirstModifier; m <= kLastModifier; ++m) {
      AddBuiltIn(list, "\x1b[1;" + std::to_string(m) + key.final, ModifiedKey(key.row, m));
    }
  }
  AddBuiltIn(list, "\x1b[Z", ExtendedKey(kForms[RowBackTab].plain));
  for (size_t i = 0; kKeypadFinals[i] != 0; ++i) {
    AddBuiltIn(list, std::string("\x1bO") + kKeypadFinals[i], CharKey(static_cast<uint8_t>(kKeypadChars[i])));
  }
}

// rxvt marks Shift with a final $, Ctrl with ^ and both with @, shifted
// arrows as CSI a..d and Ctrl arrows as SS3 a..d.
void AddRxvtKeys(SequenceList& list) {
  for (const TildeKey& key : kTildeKeys) {
    const std::string code = "\x1b[" + std::to_string(key.code);
    AddBuiltIn(list, code + "$", FormKey(key.row, true, false, false));
    AddBuiltIn(list, code + "^", FormKey(key.row, key.shifted, true, false));
    AddBuiltIn(list, code + "@", FormKey(key.row, true, true, false));
  }
  const int arrows[] = {RowUp, RowDown, RowRight, RowLeft};
  for (int i = 0; i < 4; ++i) {
    AddBuiltIn(list, std::string("\x1b[") + static_cast<char>('a' + i), FormKey(arrows[i], true, false, false));
    AddBuiltIn(list, std::string("\x1bO") + static_cast<char>('a' + i), FormKey(arrows[i], false, true, false));
  }
}

// The Linux console's F1-F5 (its other keys are the VT220 ones).
void AddLinuxConsoleKeys(SequenceList& list) {
  for (int i = 0; i < 5; ++i) {
    AddBuiltIn(list, std::string("\x1b[[") + static_cast<char>('A' + i), ExtendedKey(kForms[RowF1 + i].plain));
  }
}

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

// The longest entry that starts the text; waits while the text is the
// beginning of a longer entry, unless no more bytes are coming (final).
SequenceMatch MatchTable(const KeyDecoder& decoder, std::string_view text, bool final) {
  const KeySequence* best = nullptr;
  bool couldGrow = false;
  for (const KeySequence& entry : decoder.sequences) {
    if (entry.bytes.empty()) continue;
    if (text.starts_with(entry.bytes)) {
      if (best == nullptr || entry.bytes.size() > best->bytes.size()) best = &entry;
    } else if (std::string_view(entry.bytes).starts_with(text)) {
      couldGrow = true;
    }
  }
  if (couldGrow && !final) return {Outcome::NeedMore};
  if (best != nullptr) return {Outcome::Key, best->bytes.size(), best->key};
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

// A byte of 0x80 or more: a UTF-8 character, or a Latin-1 one. Returns the
// bytes used, 0 when the character is not complete yet.
size_t DecodeHighByte(const KeyDecoder& decoder, std::string_view text, bool final, std::vector<PcKey>& keys) {
  const uint8_t lead = static_cast<uint8_t>(text[0]);
  if (!decoder.utf8) {
    GiveCodePoint(lead, keys);
    return 1;
  }
  size_t length = 0;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
  } else {
    return 1;  // not the start of a character
  }
  char32_t ch = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i == text.size()) return final ? i : 0;
    const uint8_t next = static_cast<uint8_t>(text[i]);
    if (!InRange(next, 0x80, 0xBF)) return i;  // broken off: drop what came so far
    ch = (ch << 6) | (next & 0x3F);
  }
  const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
  if (ch >= lowest[length] && !surrogate) GiveCodePoint(ch, keys);
  return length;
}

PcKey ByteKey(const KeyDecoder& decoder, uint8_t byte) {
  switch (byte) {
    case 0x00: return ExtendedKey(3);  // Ctrl-@ on the PC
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
  if (AltKey(key, alt)) {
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
    case Outcome::Unknown: return sequence.length;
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
  SequenceList builtIns;
  AddXtermKeys(builtIns);
  AddRxvtKeys(builtIns);
  AddLinuxConsoleKeys(builtIns);
  // A string terminfo gave already keeps terminfo's meaning.
  std::unordered_set<std::string> known;
  for (const KeySequence& entry : decoder.sequences) known.insert(entry.bytes);
  for (const KeySequence& entry : builtIns) {
    if (known.insert(entry.bytes).second) decoder.sequences.push_back(entry);
  }
}

void AddKeySequence(KeyDecoder& decoder, const std::string& bytes, PcKey key) {
  if (bytes.empty()) return;
  for (KeySequence& known : decoder.sequences) {
    if (known.bytes == bytes) {
      known.key = key;
      return;
    }
  }
  decoder.sequences.insert(decoder.sequences.begin(), KeySequence{bytes, key});
}

void FeedKeyBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t count, int64_t nowMs, std::vector<PcKey>& keys) {
  if (count == 0) return;
  decoder.pending.append(reinterpret_cast<const char*>(bytes), count);
  // The wait for a lone Esc runs from the latest byte: a sequence that a slow
  // line delivers in pieces is still one key.
  decoder.pendingSinceMs = nowMs;
  DecodePending(decoder, false, keys);
}

void ExpireKeyBytes(KeyDecoder& decoder, int64_t nowMs, std::vector<PcKey>& keys) {
  const bool waiting = !decoder.pending.empty() || decoder.droppingSequence != NotDropping;
  if (!waiting || nowMs - decoder.pendingSinceMs < decoder.escDelayMs) return;
  DecodePending(decoder, true, keys);
  decoder.pending.clear();  // with no more bytes to come every byte has been decided
  decoder.droppingSequence = NotDropping;  // and an over-long sequence has ended
}

int KeyDecoderTimeoutMs(const KeyDecoder& decoder, int64_t nowMs) {
  if (decoder.pending.empty() && decoder.droppingSequence == NotDropping) return -1;
  const int64_t left = decoder.pendingSinceMs + decoder.escDelayMs - nowMs;
  return left > 0 ? static_cast<int>(left) : 0;
}
