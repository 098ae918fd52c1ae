/*
 * Gives the display text for a filter record's action and match codes, with a numbered fallback,
 * and fills in the default record.
 */
#include "filterstore/filter_record.h"

#include <cstdio>

// The text must fit the 20 characters of chars, as nothing here checks; the longest name, "Any
// partial match", has 17.
static constexpr ShortString<20> Name(const char* text) {
  ShortString<20> s{};
  uint8_t n = 0;
  while (text[n] != '\0') {
    s.chars[n] = static_cast<uint8_t>(text[n]);
    ++n;
  }
  s.length = n;
  return s;
}

// Indexed by FilterAction value, so the order must follow that enum.
const ShortString<20> actionNames[6] = {
    Name("N/A"), Name("Archive"), Name("Divert"), Name("Delete"), Name("Personal"), Name("Archive/Personal"),
};

const ShortString<20> matchNames[4] = {
    Name("N/A"), Name("Exact match"), Name("Match from start"), Name("Any partial match"),
};

static constexpr FilterRecord MakeDefaultRecord() {
  FilterRecord r{};
  r.action = Personal;
  r.toName.length = 3;
  r.toName.chars[0] = 'A';
  r.toName.chars[1] = 'L';
  r.toName.chars[2] = 'L';
  r.fromName.length = 1;
  r.fromName.chars[0] = '*';
  r.subject.length = 1;
  r.subject.chars[0] = '*';
  r.subjectMatch = MatchNotApplicable;
  r.packetName.length = 1;
  r.packetName.chars[0] = '*';
  // Each pair of bytes reads back as 0xFFFF, which is -1, so all ten slots start empty.
  for (auto& b : r.conferences) b = 0xFF;
  return r;
}

const FilterRecord defaultFilterRecord = MakeDefaultRecord();

static ShortString<20> UnknownName(unsigned value) {
  // Twenty characters plus the NUL; "Unknown (255)" needs 13.
  char text[21];
  std::snprintf(text, sizeof text, "Unknown (%u)", value);
  return MakeShortString<20>(text);
}

ShortString<20> ActionName(uint8_t action) {
  return action < 6 ? actionNames[action] : UnknownName(action);
}

ShortString<20> MatchName(uint8_t subjectMatch) {
  return subjectMatch < 4 ? matchNames[subjectMatch] : UnknownName(subjectMatch);
}
