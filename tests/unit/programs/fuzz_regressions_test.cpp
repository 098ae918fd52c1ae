// Faults the fuzz targets (fuzz/) found, each kept as the smallest input
// that showed it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "doshost/terminal/key_decoder.h"

namespace {

std::string Describe(const std::vector<PcKey>& keys) {
  std::string out;
  for (const PcKey& key : keys) {
    if (!out.empty()) out += ", ";
    out += key.ch != 0 ? "ch " + std::to_string(key.ch) : "scan " + std::to_string(key.scan);
  }
  return "[" + out + "]";
}

// The keys of bytes that arrive in pieces of pieceSize (0: all at once)
// without a pause, then a pause as long as the Esc delay.
std::vector<PcKey> KeysOf(std::string_view bytes, size_t pieceSize) {
  KeyDecoder decoder;
  InitKeyDecoder(decoder);
  std::vector<PcKey> keys;
  if (pieceSize == 0) pieceSize = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    std::string_view piece = bytes.substr(at, pieceSize);
    FeedKeyBytes(decoder, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), 1000, keys);
  }
  ExpireKeyBytes(decoder, 1000 + decoder.escDelayMs, keys);
  return keys;
}

struct LongSequenceCase {
  const char* what;
  std::string bytes;
  std::string typed;  // the characters that must come out, nothing else
};

// An unknown escape sequence longer than the decoder holds (32 bytes) was
// dropped whole when it came in one read, but when the line cut it up, the
// part after byte 32 came out as typed text.
TEST(FuzzRegressions, OverlongUnknownSequenceIsDroppedWholeHoweverItArrives) {
  const std::string params40(40, '1');
  const LongSequenceCase cases[] = {
      {"CSI with 40 parameter bytes", "\x1b[" + params40 + "~a", "a"},
      {"a device attributes answer", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29c" "b", "b"},
      {"CSI with intermediates past byte 32", "\x1b[" + std::string(29, '2') + "   !q" "c", "c"},
      {"SS3 with 40 parameter bytes", "\x1bO" + params40 + "Pd", "d"},
      {"Esc before an over-long CSI", "\x1b\x1b[" + params40 + "~e", "e"},
      {"broken off by Enter", "\x1b[" + params40 + "\r", "\r"},
      {"a parameter after an intermediate is no part of it", "\x1b[" + std::string(31, '3') + " 4", "4"},
  };
  for (const LongSequenceCase& c : cases) {
    std::vector<PcKey> expected;
    for (char ch : c.typed) expected.push_back(PcKey{static_cast<uint8_t>(ch), 0});
    for (size_t pieceSize : {0, 1, 7, 8, 33}) {
      std::vector<PcKey> keys = KeysOf(c.bytes, pieceSize);
      EXPECT_EQ(Describe(keys), Describe(expected)) << c.what << ", pieces of " << pieceSize;
    }
  }
}

// A pause ends the over-long sequence: the digits typed after it are keys
// again, and nothing is left to wait for.
TEST(FuzzRegressions, PauseEndsAnOverlongSequence) {
  KeyDecoder decoder;
  InitKeyDecoder(decoder);
  std::vector<PcKey> keys;
  const std::string start = "\x1b[" + std::string(34, '5');
  FeedKeyBytes(decoder, std::span(reinterpret_cast<const uint8_t*>(start.data()), start.size()), 1000, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_GE(KeyDecoderTimeoutMs(decoder, 1000), 0);
  ExpireKeyBytes(decoder, 1000 + decoder.escDelayMs, keys);
  EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 2000), -1);
  const uint8_t typed[] = {'1', '2'};
  FeedKeyBytes(decoder, typed, 2000, keys);
  EXPECT_EQ(Describe(keys), "[ch 49, ch 50]");
}

}  // namespace
