// The filter record of the first version's ZV.CFG (62 bytes, packed,
// little-endian) and its conversion into a ZV2.CFG record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "doshost/text/short_string.h"
#include "filterstore/filter_record.h"

struct LegacyFilterRecord {
  uint8_t kind;  // action and name placement in one code, 1 to 12
  ShortString<30> name;
  ShortString<9> packetName;
  uint8_t conferences[2 * conferenceSlots];  // ten signed 16-bit numbers, -1 for none
};
static_assert(sizeof(LegacyFilterRecord) == 62);
static_assert(offsetof(LegacyFilterRecord, name) == 1);
static_assert(offsetof(LegacyFilterRecord, packetName) == 32);
static_assert(offsetof(LegacyFilterRecord, conferences) == 42);

constexpr size_t legacyRecordSize = sizeof(LegacyFilterRecord);

// Fills the buffer from one first-version record. Only the length and the
// characters of each text are set: whatever lies behind a text's length stays
// as the buffer held it, so the buffer keeps remains of earlier records.
void ConvertRecord(const LegacyFilterRecord& legacy, FilterRecord& buffer);
