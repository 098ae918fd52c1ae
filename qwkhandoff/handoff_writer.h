// The message hand-off file that STOWMAIL reads, written for one message of
// a packet: DOS text, CR LF line ends, the head on lines 1 to 17 and the
// text from line 18.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qwkhandoff/qwk_packet.h"

// STOWMAIL reads at most this many characters of a line, and its line count
// is a signed 16-bit number.
constexpr size_t handoffLineWidth = 255;
constexpr size_t maxHandoffTextLines = 32767;
constexpr size_t handoffFieldWidth = 25;  // To, From, Subject

// The archive's name: the BBS ID, or the packet's file name without its
// extension when CONTROL.DAT has none; at most 8 characters.
std::string PacketIdOf(const QwkControl& control, const std::string& packetPath);

// True when id names a file inside the archive directory (no separator, no
// drive, no control character) and STOWMAIL takes it whole.
bool PacketIdIsUsable(std::string_view id);

// A Ctrl-Z would end STOWMAIL's reading and a CR would end its line early:
// each becomes a blank.
std::string HandoffSafe(std::string_view text);

// The hand-off lines of one QWK text line: cut into pieces of 255, so that
// nothing is lost; an empty line stays one empty line.
void AppendHandoffLines(std::string_view qwkLine, std::vector<std::string>& lines);

struct HandoffText {
  std::string bytes;
  bool cut;  // the text had more than 32,767 lines and was cut there
  size_t textLines;
};

HandoffText BuildHandoff(const QwkControl& control, const std::string& packetId, const QwkMessage& message);
