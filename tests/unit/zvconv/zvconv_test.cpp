/*
 * Checks ConvertRecord, which turns a legacy filter with one kind byte and one name into a record
 * with an action, a To name and a From name. Helpers build the legacy input and a buffer that
 * already holds another filter, because the conversion writes into a record its caller supplies. A
 * table of kinds drives one parameterised test; the other tests cover the exact bytes of a whole
 * record, the cutting of long names, the conferences and what stays behind in a reused buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filterstore/filter_record.h"
#include "zvconv/legacy_record.h"

namespace {

LegacyFilterRecord LegacyRecord(uint8_t kind, std::string_view name, std::string_view packet = "*") {
  LegacyFilterRecord legacy{};
  legacy.kind = kind;
  Assign(legacy.name, name);
  Assign(legacy.packetName, packet);
  // Bytes of 0xFF make each of the ten 16-bit entries -1, which stands for an unused slot; the
  // zeros from the initialiser would be entries of 0.
  std::memset(legacy.conferences, 0xFF, sizeof legacy.conferences);
  return legacy;
}

// A buffer that still holds another filter, so that a field the conversion
// fails to set shows.
FilterRecord EarlierBuffer() {
  FilterRecord buffer{};
  buffer.action = ArchivePersonal;
  Assign(buffer.toName, "EARLIER TO");
  Assign(buffer.fromName, "EARLIER FROM");
  Assign(buffer.subject, "Earlier subject");
  buffer.subjectMatch = Partial;
  Assign(buffer.packetName, "EARLIER");
  return buffer;
}

std::vector<uint8_t> BytesOf(const FilterRecord& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

// A text field as stored: length byte, text, then zeros up to its size.
void PutField(std::vector<uint8_t>& out, std::string_view text, size_t maxLength) {
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  // The text must not be longer than maxLength, or the unsigned difference wraps to a huge count.
  out.insert(out.end(), maxLength - text.size(), 0);
}

struct KindCase {
  uint8_t kind;
  uint8_t action;
  const char* toName;
  const char* fromName;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << "kind " << int(c.kind); }

}  // namespace

class ConvertKind : public testing::TestWithParam<KindCase> {};

TEST_P(ConvertKind, SetsActionAndNamePlaces) {
  const KindCase& c = GetParam();
  FilterRecord buffer = EarlierBuffer();
  ConvertRecord(LegacyRecord(c.kind, "SMITH"), buffer);
  EXPECT_EQ(buffer.action, c.action);
  EXPECT_EQ(Text(buffer.toName), c.toName);
  EXPECT_EQ(Text(buffer.fromName), c.fromName);
  EXPECT_EQ(Text(buffer.subject), "*");
  EXPECT_EQ(buffer.subjectMatch, MatchNotApplicable);
  EXPECT_EQ(Text(buffer.packetName), "*");
}

// Kinds 1 to 12 are four actions with three name places each: To, From, and both, which is marked
// by "$BOTH" as the From name. For kind 8, (8 - 1) / 3 = 2 selects the third action, Archive, and
// (8 - 1) % 3 = 1 the From place.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ConvertKind,
    testing::Values(KindCase{1, Delete, "SMITH", "*"}, KindCase{2, Delete, "*", "SMITH"},
                    KindCase{3, Delete, "SMITH", "$BOTH"}, KindCase{4, Divert, "SMITH", "*"},
                    KindCase{5, Divert, "*", "SMITH"}, KindCase{6, Divert, "SMITH", "$BOTH"},
                    KindCase{7, Archive, "SMITH", "*"}, KindCase{8, Archive, "*", "SMITH"},
                    KindCase{9, Archive, "SMITH", "$BOTH"}, KindCase{10, Personal, "SMITH", "*"},
                    KindCase{11, Personal, "*", "SMITH"}, KindCase{12, Personal, "SMITH", "$BOTH"},
                    // Kinds no first version wrote: no action, so the editor shows "N/A".
                    KindCase{0, NotApplicable, "SMITH", "*"}, KindCase{13, NotApplicable, "SMITH", "*"},
                    KindCase{255, NotApplicable, "SMITH", "*"}),
    [](const testing::TestParamInfo<KindCase>& test) { return "Kind" + std::to_string(test.param.kind); });

TEST(ConvertRecord, DivertFromJohnDoeGivesTheWholeRecord) {
  LegacyFilterRecord legacy = LegacyRecord(5, "JOHN DOE", "ABC");
  const uint8_t conferences[20] = {3, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(legacy.conferences, conferences, sizeof conferences);
  // The buffer must start as zeros here, since ConvertRecord does not clear the bytes behind a
  // text and the comparison below covers them.
  FilterRecord buffer{};
  ConvertRecord(legacy, buffer);

  // The layout adds up to 1 + 3 * 26 + 1 + 10 + 20 = 110 bytes, each text taking one byte more
  // than its maximum for the length.
  std::vector<uint8_t> expected = {2};
  PutField(expected, "*", 25);
  PutField(expected, "JOHN DOE", 25);
  PutField(expected, "*", 25);
  expected.push_back(0);
  PutField(expected, "ABC", 9);
  expected.insert(expected.end(), conferences, conferences + 20);
  EXPECT_EQ(BytesOf(buffer), expected);
}

TEST(ConvertRecord, NameIsCutTo25Characters) {
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30
  for (uint8_t kind : {1, 2, 3, 0}) {
    LegacyFilterRecord legacy = LegacyRecord(kind, name);
    FilterRecord buffer{};
    ConvertRecord(legacy, buffer);
    // A reference into the buffer, so it also shows the result of the second conversion below.
    // Kind 0, which has no action, still puts the name in To.
    const auto& named = kind == 2 ? buffer.fromName : buffer.toName;
    EXPECT_EQ(Text(named), name.substr(0, 25)) << "kind " << int(kind);
    // A damaged length byte above 30 counts as 30, and is cut just the same.
    legacy.name.length = 200;
    ConvertRecord(legacy, buffer);
    EXPECT_EQ(Text(named), name.substr(0, 25)) << "kind " << int(kind);
  }
}

TEST(ConvertRecord, ConferencesAreCopiedUnchanged) {
  LegacyFilterRecord legacy = LegacyRecord(7, "X");
  // The twenty values all differ, so a shifted or swapped byte shows. The last one, 0x80 + 133 =
  // 261, wraps to 5 in the cast.
  for (int i = 0; i < 20; ++i) legacy.conferences[i] = static_cast<uint8_t>(0x80 + 7 * i);
  FilterRecord buffer = EarlierBuffer();
  SetConference(buffer, 1, 99);
  ConvertRecord(legacy, buffer);
  EXPECT_EQ(std::memcmp(buffer.conferences, legacy.conferences, 20), 0);
}

TEST(ConvertRecord, ShorterTextsLeaveEarlierRemainsBehind) {
  FilterRecord buffer{};
  ConvertRecord(LegacyRecord(3, "ABCDEFGHIJ", "LONGPKT"), buffer);
  // The legacy record's own bytes behind its texts do not travel either.
  LegacyFilterRecord shorter = LegacyRecord(1, "XY", "AB");
  std::memset(shorter.name.chars + 2, 'z', sizeof shorter.name.chars - 2);
  std::memset(shorter.packetName.chars + 2, 'z', sizeof shorter.packetName.chars - 2);
  ConvertRecord(shorter, buffer);

  EXPECT_EQ(Text(buffer.toName), "XY");
  // Only the length and the new characters are written, so "XY" over "ABCDEFGHIJ" leaves
  // "CDEFGHIJ" in place. The explicit lengths are needed because a view made from the literal
  // alone would end at its first zero byte.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.toName.chars), 11),
            std::string_view("XYCDEFGHIJ\0", 11));
  EXPECT_EQ(Text(buffer.fromName), "*");
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.fromName.chars), 6),
            std::string_view("*BOTH\0", 6));
  EXPECT_EQ(Text(buffer.packetName), "AB");
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.packetName.chars), 9),
            std::string_view("ABNGPKT\0\0", 9));
}
