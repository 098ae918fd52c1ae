// The journal's content sum: a recovering run reads the archive in pieces of
// its own size, so the sum must not depend on where the pieces break, and
// it must see a change in any byte, in any of its lanes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "doshost/files/append_journal.h"

namespace {

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

TEST(ContentSum, TheSameWhateverThePieces) {
  const std::vector<uint8_t> bytes = Bytes(1000);
  const uint64_t whole = SumOf(bytes.data(), bytes.size());
  const size_t pieceSizes[] = {1, 3, 7, 8, 31, 32, 33, 64, 100, 999};
  for (size_t piece : pieceSizes) {
    ContentSum sum;
    for (size_t at = 0; at < bytes.size(); at += piece)
      AddToSum(sum, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(FinishSum(sum), whole) << "pieces of " << piece;
  }
  ContentSum withEmptyPieces;
  AddToSum(withEmptyPieces, bytes.data(), 0);
  AddToSum(withEmptyPieces, bytes.data(), 5);
  AddToSum(withEmptyPieces, bytes.data() + 5, 0);
  AddToSum(withEmptyPieces, bytes.data() + 5, bytes.size() - 5);
  EXPECT_EQ(FinishSum(withEmptyPieces), whole);
}

TEST(ContentSum, SeesEveryByteAndTheLength) {
  const std::vector<uint8_t> bytes = Bytes(100);
  const uint64_t original = SumOf(bytes.data(), bytes.size());
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 0x01;
    EXPECT_NE(SumOf(changed.data(), changed.size()), original) << "byte " << at;
  }
  // A block cut short, or grown by zero bytes, is another block.
  EXPECT_NE(SumOf(bytes.data(), 99), original);
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_NE(SumOf(longer.data(), longer.size()), original);
}

}  // namespace
