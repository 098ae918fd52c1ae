#include "zvconv/legacy_record.h"

#include <cstring>
#include <string_view>

// Where a kind puts the name; the other name field gets "*" or "$BOTH".
enum class NamePlace : uint8_t { To, From, ToWithBoth };

struct KindMeaning {
  FilterAction action;
  NamePlace place;
};

// Kinds 1 to 12: the group of three gives the action, the place within the
// group the name's field.
constexpr KindMeaning kindMeanings[12] = {
    {Delete, NamePlace::To},   {Delete, NamePlace::From},   {Delete, NamePlace::ToWithBoth},
    {Divert, NamePlace::To},   {Divert, NamePlace::From},   {Divert, NamePlace::ToWithBoth},
    {Archive, NamePlace::To},  {Archive, NamePlace::From},  {Archive, NamePlace::ToWithBoth},
    {Personal, NamePlace::To}, {Personal, NamePlace::From}, {Personal, NamePlace::ToWithBoth},
};

// A kind no first version wrote keeps its name but gets no action, so the
// editor shows it as "N/A" and the user can decide what it should do; taking
// the previous record's action would quietly give it another filter's meaning.
constexpr KindMeaning unknownKind{NotApplicable, NamePlace::To};

static KindMeaning MeaningOf(uint8_t kind) {
  if (kind < 1 || kind > 12) return unknownKind;
  return kindMeanings[kind - 1];
}

void ConvertRecord(const LegacyFilterRecord& legacy, FilterRecord& buffer) {
  Assign(buffer.subject, "*");
  buffer.subjectMatch = MatchNotApplicable;

  std::string_view name = Text(legacy.name).substr(0, 25);
  KindMeaning meaning = MeaningOf(legacy.kind);
  buffer.action = meaning.action;

  Assign(buffer.packetName, legacy.packetName);
  std::memcpy(buffer.conferences, legacy.conferences, sizeof buffer.conferences);

  switch (meaning.place) {
    case NamePlace::To:
      Assign(buffer.toName, name);
      Assign(buffer.fromName, "*");
      break;
    case NamePlace::From:
      Assign(buffer.toName, "*");
      Assign(buffer.fromName, name);
      break;
    case NamePlace::ToWithBoth:
      Assign(buffer.toName, name);
      Assign(buffer.fromName, "$BOTH");
      break;
  }
}
