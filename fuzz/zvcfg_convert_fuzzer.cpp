// The ZV.CFG converter: the input is a ZV.CFG; each whole 62-byte record is
// converted into one buffer, as ZVCONV does, and every converted record must
// be one the editor can show and the filter can use: names of at most 25, the
// subject "*" with no match mode, the action and names of its kind (no action
// for an unknown kind), the packet name and the conferences unchanged.
#include <cstring>

#include "fuzz_support.h"
#include "zvconv/legacy_record.h"

namespace {

struct KindExpectation {
  uint8_t action;
  int place;  // 0 the name is To, 1 the name is From, 2 To and "$BOTH"
};

KindExpectation ExpectedOf(uint8_t kind) {
  if (kind < 1 || kind > 12) return {NotApplicable, 0};
  const uint8_t actions[] = {Delete, Divert, Archive, Personal};
  return {actions[(kind - 1) / 3], (kind - 1) % 3};
}

void CheckConverted(const LegacyFilterRecord& legacy, const FilterRecord& record) {
  Require(record.toName.length <= 25 && record.fromName.length <= 25, "a name longer than 25");
  Require(IsText(record.subject, "*"), "the subject is not \"*\"");
  Require(record.subjectMatch == MatchNotApplicable, "a match mode for the subject \"*\"");
  KindExpectation expected = ExpectedOf(legacy.kind);
  Require(record.action == expected.action, "the action is not that of the kind");
  Require(record.action <= ArchivePersonal, "an action outside the table");

  std::string_view name = Text(legacy.name).substr(0, 25);
  if (expected.place == 1) {
    Require(IsText(record.toName, "*") && Text(record.fromName) == name, "the name is not in From");
  } else {
    Require(Text(record.toName) == name, "the name is not in To");
    Require(IsText(record.fromName, expected.place == 2 ? "$BOTH" : "*"), "From is not that of the kind");
  }
  Require(Text(record.packetName) == Text(legacy.packetName), "the packet name changed");
  Require(std::memcmp(record.conferences, legacy.conferences, sizeof record.conferences) == 0,
          "the conferences changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One buffer for the whole file, starting as damaged as it can be, so that
  // a field the conversion forgets to set shows.
  FilterRecord buffer;
  std::memset(&buffer, 0xFF, sizeof buffer);
  for (size_t at = 0; at + legacyRecordSize <= size; at += legacyRecordSize) {
    LegacyFilterRecord legacy;
    std::memcpy(&legacy, data + at, legacyRecordSize);
    ConvertRecord(legacy, buffer);
    CheckConverted(legacy, buffer);
  }
  return 0;
}
