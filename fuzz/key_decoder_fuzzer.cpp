// The key decoder: raw terminal bytes, split into pieces that arrive at
// different times, with waits in between. Checked: no key is empty (the
// character 0 with the scan code 0) unless it is Ctrl-Break, never more keys
// than bytes, the bytes held back stay few, the time left agrees with what a
// wait gives out, and after a long wait nothing is held back. Without waits
// in between, the pieces give the keys that the bytes give all at once; and
// plain ASCII without Esc gives one key per byte.
//
// Input: byte 0 the settings (bit 0 UTF-8 off, bit 1 Ctrl-C a character,
// bit 2 some terminfo strings, bits 3-7 the Esc delay), byte 1 the number of
// schedule bytes that follow, then those; the rest is the terminal's bytes.
// A schedule byte: bits 0-2 the piece's length less one, bits 3-6 the
// milliseconds before it arrives, bit 7 a wait (ExpireKeyBytes) before it.
#include <vector>

#include "doshost/terminal/key_decoder.h"
#include "doshost/console/pc_keys.h"
#include "fuzz_support.h"

namespace {

// The most an unfinished key can hold: Esc, Esc and the longest sequence
// the decoder measures (32).
constexpr size_t maxPending = 34;

struct Run {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  int64_t now = 0;
  size_t bytesFed = 0;
  size_t breaksFed = 0;  // bytes 3 while Ctrl-C is Ctrl-Break
};

void CheckKeys(const Run& run) {
  Require(run.keys.size() <= run.bytesFed, "more keys than bytes");
  size_t breaks = 0;
  for (const PcKey& key : run.keys) {
    if (key.ctrlBreak) {
      Require(key.ch == 0 && key.scan == 0, "Ctrl-Break with a character or scan code");
      ++breaks;
      continue;
    }
    // Ctrl-@ is the extended key with scan code 3, so no real key is 0 and 0.
    Require(key.ch != 0 || key.scan != 0, "a key with the character 0 and the scan code 0");
  }
  Require(breaks <= run.breaksFed, "a Ctrl-Break that no byte 3 sent");
  Require(run.decoder.pending.size() <= maxPending, "the decoder holds back too many bytes");
}

void Wait(Run& run, int64_t milliseconds) {
  run.now += milliseconds;
  int left = KeyDecoderTimeoutMs(run.decoder, run.now);
  bool waiting = !run.decoder.pending.empty() || run.decoder.droppingSequence != 0 || run.decoder.mouseBytesLeft != 0;
  Require((left == -1) == !waiting, "the time left disagrees with the bytes held back");
  ExpireKeyBytes(run.decoder, run.now, run.keys);
  if (left == 0) {
    Require(run.decoder.pending.empty() && run.decoder.droppingSequence == 0 && run.decoder.mouseBytesLeft == 0,
            "bytes held back after their time ran out");
  }
  CheckKeys(run);
}

void Feed(Run& run, std::string_view piece) {
  for (char c : piece) {
    if (c == '\x03' && run.decoder.rawCtrlC) ++run.breaksFed;
  }
  run.bytesFed += piece.size();
  FeedKeyBytes(run.decoder, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), run.now, run.keys);
  CheckKeys(run);
}

// Strings a terminal description may name, some of them plain bytes.
void AddTerminfoStrings(KeyDecoder& decoder) {
  AddKeySequence(decoder, "\x1bOP", PcKey{0, ScanF1});
  AddKeySequence(decoder, "\x1b[11~", PcKey{0, ScanF1});
  AddKeySequence(decoder, "\x1bOA", PcKey{0, ScanUp});
  AddKeySequence(decoder, "\x7f", PcKey{8, 0});
  AddKeySequence(decoder, "\x08", PcKey{8, 0});
  AddKeySequence(decoder, "\x1b[3~", PcKey{0, ScanDel});
}

// The tables are built once; each input starts from a copy.
KeyDecoder builtInOnly;
KeyDecoder withTerminfo;

// The key each byte gives when no Esc is about.
PcKey PlainByteKey(uint8_t byte, bool rawCtrlC) {
  if (byte == 0x00) return PcKey{0, 3};
  if (byte == 0x03 && rawCtrlC) return PcKey{0, 0, true};
  if (byte == 0x7F) return PcKey{8, 0};
  return PcKey{byte, 0};
}

bool SameKeys(const std::vector<PcKey>& a, const std::vector<PcKey>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ch != b[i].ch || a[i].scan != b[i].scan || a[i].ctrlBreak != b[i].ctrlBreak) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitKeyDecoder(builtInOnly);
  AddTerminfoStrings(withTerminfo);
  InitKeyDecoder(withTerminfo);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t settings = input.Byte();
  Run run;
  run.decoder = (settings & 4) != 0 ? withTerminfo : builtInOnly;
  run.decoder.utf8 = (settings & 1) == 0;
  run.decoder.rawCtrlC = (settings & 2) == 0;
  run.decoder.escDelayMs = 1 + (settings >> 3) * 4;
  run.now = 1000000;

  Run whole = run;
  std::string bytes;
  bool waited = false;
  std::string_view schedule = input.Take(input.Byte());
  for (char entry : schedule) {
    auto step = static_cast<uint8_t>(entry);
    if ((step & 0x80) != 0) {
      Wait(run, 0);
      waited = true;
    }
    run.now += (step >> 3) & 0x0F;
    std::string_view piece = input.Take((step & 7) + 1u);
    bytes += piece;
    Feed(run, piece);
  }
  std::string_view rest = input.Rest();
  bytes += rest;
  Feed(run, rest);
  Wait(run, run.decoder.escDelayMs);
  Require(run.decoder.pending.empty() && run.decoder.droppingSequence == 0 && run.decoder.mouseBytesLeft == 0,
          "bytes held back after a full Esc delay");

  // The same bytes at once: a key never depends on how the line cut them up,
  // as long as no wait came between the pieces.
  whole.now = run.now;
  Feed(whole, bytes);
  Wait(whole, whole.decoder.escDelayMs);
  if (!waited) Require(SameKeys(run.keys, whole.keys), "pieces gave other keys than the same bytes at once");

  bool plain = true;
  for (char c : bytes) plain = plain && c != '\x1b' && static_cast<uint8_t>(c) < 0x80;
  if (plain) {
    std::vector<PcKey> expected;
    for (char c : bytes) expected.push_back(PlainByteKey(static_cast<uint8_t>(c), run.decoder.rawCtrlC));
    Require(SameKeys(whole.keys, expected), "plain ASCII did not give one key per byte");
  }
  return 0;
}
