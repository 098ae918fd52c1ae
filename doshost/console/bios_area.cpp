/*
 * Answers byte reads at real-mode addresses from an environment variable, and with 0 elsewhere.
 */
#include "doshost/console/bios_area.h"

#include <cstdlib>
#include <cstring>

uint8_t PeekBiosByte(uint16_t segment, uint16_t offset) {
  // 0040:00F0 and 004F:0000 both give 0x4F0, so either reaches the area.
  unsigned linear = (static_cast<unsigned>(segment) << 4) + offset;
  constexpr unsigned icaStart = 0x4F0;
  if (linear < icaStart || linear >= icaStart + 16) return 0;
  const char* ica = std::getenv("BIOS_ICA");
  if (ica == nullptr) return 0;
  size_t index = linear - icaStart;
  if (index >= std::strlen(ica)) return 0;
  return static_cast<uint8_t>(ica[index]);
}
