// The reader's side of the start: is Qmail DeLuxe² running? It keeps its
// signature in the first word of the BIOS inter-application communication
// area while it is active.
#pragma once
#include <cstdint>

constexpr uint16_t readerSignature = 0x3244;  // 'D' at 0040:00F0, '2' at 0040:00F1

// The little-endian word at a real-mode address.
uint16_t PeekWord(uint16_t segment, uint16_t offset);

// True when the signature stands at 0000:04F0 (the same byte as 0040:00F0).
bool ReaderActive();

// The five lines that tell the user STOWMAIL only runs from DeLuxe².
void WriteRefusalBanner();
