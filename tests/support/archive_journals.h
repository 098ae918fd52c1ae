// A journal as a run writes it, built from what the archive held and the
// block the run was appending, for tests that plant one.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "doshost/files/append_journal.h"

// The journal of a run that appends block to an archive that held original
// (with tail as its last bytes, to be cut off).
inline AppendJournal JournalFor(const std::string& original, const std::string& tail, const std::string& block) {
  AppendJournal journal;
  journal.sizeBefore = static_cast<off_t>(original.size());
  journal.tailLength = tail.size();
  for (size_t i = 0; i < tail.size(); ++i) journal.tail[i] = static_cast<uint8_t>(tail[i]);
  size_t cutAt = original.size() - tail.size();
  journal.prefixLength = std::min<size_t>(cutAt, journalPrefixLength);
  journal.prefixSum = SumOf(reinterpret_cast<const uint8_t*>(original.data()) + cutAt - journal.prefixLength,
                            journal.prefixLength);
  journal.blockLength = block.size();
  journal.blockSum = SumOf(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  return journal;
}
