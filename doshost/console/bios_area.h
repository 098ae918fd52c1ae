// The BIOS data area as far as the programs read it: the 16 bytes of the
// inter-application communication area at 0040:00F0 come from BIOS_ICA
// (its bytes first to last, missing ones 0); every other address reads 0.
#pragma once
#include <cstdint>

uint8_t PeekBiosByte(uint16_t segment, uint16_t offset);
