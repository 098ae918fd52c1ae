/*
 * Detects the reader by comparing one word of BIOS memory with its signature, and prints the
 * banner shown when they differ.
 */
#include "stowmail/reader_interface.h"

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/console/bios_area.h"

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint8_t low = PeekBiosByte(segment, offset);
  uint8_t high = PeekBiosByte(segment, static_cast<uint16_t>(offset + 1));
  // Low byte first: 'D' (0x44) and '2' (0x32) give 0x44 | 0x3200 = 0x3244, the value ReaderActive
  // expects.
  return static_cast<uint16_t>(low | (high << 8));
}

bool ReaderActive() { return PeekWord(0x0000, 0x04F0) == readerSignature; }

static void WriteBannerLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleNewLine();
}

void WriteRefusalBanner() {
  WriteBannerLine("STOWMAIL - Archive messages from DeLuxe\xFD to Zelvane .ZV files");
  WriteBannerLine("Version 2.00");
  WriteBannerLine("Uses the DeLuxe\xFD reader interface (signature D2 at 0040:00F0)");
  WriteBannerLine(Text(Replicate('-', 64)));
  WriteBannerLine("Sorry, STOWMAIL is designed to run ONLY when DeLuxe\xFD is active.");
}
