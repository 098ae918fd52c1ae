// Filter records for tests: one made from its fields, and its bytes as
// ZV2.CFG stores them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "doshost/text/short_string.h"
#include "filterstore/filter_record.h"

inline std::string RecordBytes(const FilterRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The default filter with these fields; at most ten conferences.
inline FilterRecord MakeRecord(uint8_t action, const char* to, const char* from, const char* subject, uint8_t match,
                               const char* packet, std::vector<int16_t> conferences = {}) {
  FilterRecord r = defaultFilterRecord;
  r.action = action;
  Assign(r.toName, to);
  Assign(r.fromName, from);
  Assign(r.subject, subject);
  r.subjectMatch = match;
  Assign(r.packetName, packet);
  for (size_t i = 0; i < conferences.size() && i < 10; ++i) SetConference(r, static_cast<int>(i + 1), conferences[i]);
  return r;
}
