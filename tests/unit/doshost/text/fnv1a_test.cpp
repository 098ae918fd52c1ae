// The FNV-1a hash: the published values, and the same number for the same
// bytes whether they come as text or as bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doshost/text/fnv1a.h"

namespace {

struct KnownHash {
  const char* text;
  uint32_t hash;
};

// From the reference test values of the FNV-1a 32-bit hash.
const KnownHash knownHashes[] = {
    {"", 0x811C9DC5u},
    {"a", 0xE40C292Cu},
    {"b", 0xE70C2DE5u},
    {"foobar", 0xBF9CF968u},
};

TEST(Fnv1a, GivesThePublishedValues) {
  for (const KnownHash& k : knownHashes) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Fnv1a(std::string_view(k.text)), k.hash);
    std::string text(k.text);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(Fnv1a(std::span<const uint8_t>(bytes)), k.hash);
  }
}

// Hashing in two pieces, the first's hash carried on, is hashing the whole.
TEST(Fnv1a, GoesOnFromAGivenHash) {
  EXPECT_EQ(Fnv1a("bar", Fnv1a("foo")), Fnv1a("foobar"));
  // High bytes count as the unsigned values they are.
  EXPECT_EQ(Fnv1a(std::string_view("\xFD")), Fnv1a(std::span<const uint8_t>(std::vector<uint8_t>{0xFD})));
  EXPECT_NE(Fnv1a(std::string_view("\xFD")), Fnv1a(std::string_view("\x7D")));
}

}  // namespace
