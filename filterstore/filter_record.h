// The filter record of ZV2.CFG: 110 bytes, packed, little-endian.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "doshost/text/short_string.h"

enum FilterAction : uint8_t {
  NotApplicable = 0,
  Archive = 1,
  Divert = 2,
  Delete = 3,
  Personal = 4,
  ArchivePersonal = 5,
};

enum SubjectMatch : uint8_t {
  MatchNotApplicable = 0,
  Exact = 1,
  FromStart = 2,
  Partial = 3,
};

constexpr int conferenceSlots = 10;

struct FilterRecord {
  uint8_t action;
  ShortString<25> toName;
  ShortString<25> fromName;
  ShortString<25> subject;
  uint8_t subjectMatch;
  ShortString<9> packetName;
  uint8_t conferences[2 * conferenceSlots];  // ten signed 16-bit numbers, little-endian; -1 is empty
};
static_assert(sizeof(FilterRecord) == 110);
static_assert(offsetof(FilterRecord, toName) == 1);
static_assert(offsetof(FilterRecord, fromName) == 27);
static_assert(offsetof(FilterRecord, subject) == 53);
static_assert(offsetof(FilterRecord, subjectMatch) == 79);
static_assert(offsetof(FilterRecord, packetName) == 80);
static_assert(offsetof(FilterRecord, conferences) == 90);

constexpr size_t filterRecordSize = sizeof(FilterRecord);

// Entry i (1..10) of the conference list.
inline int16_t Conference(const FilterRecord& r, int i) {
  const uint8_t* p = &r.conferences[2 * (i - 1)];
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void SetConference(FilterRecord& r, int i, int16_t value) {
  uint8_t* p = &r.conferences[2 * (i - 1)];
  uint16_t u = static_cast<uint16_t>(value);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

extern const ShortString<20> actionNames[6];
extern const ShortString<20> matchNames[4];
extern const FilterRecord defaultFilterRecord;

// The display text of an action or match mode; a damaged value outside its
// table is shown as "Unknown (n)" and never read from outside the table.
ShortString<20> ActionName(uint8_t action);
ShortString<20> MatchName(uint8_t subjectMatch);
