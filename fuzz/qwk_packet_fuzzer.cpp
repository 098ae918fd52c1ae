// The QWK packet reader and the hand-off files written from it: whatever the
// packet, nothing crashes, the reading ends, and every hand-off file is one
// that STOWMAIL reads as it was meant: CR LF only at line ends, no Ctrl-Z,
// no line longer than 255, a line count that matches the text, and nothing
// of a text line lost. Any bytes taken as an archive hold a block exactly
// when it is there whole, from a line start.
//
// Input: byte 0 bit 0 set: the rest is a ZIP file; else byte 1 is the
// length n of CONTROL.DAT, the next n bytes are it, and the rest (cut to
// whole blocks) is MESSAGES.DAT.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qwkhandoff/archived_blocks.h"
#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/message_headers.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/qwk_packet.h"

namespace {

std::vector<std::string_view> LinesOf(std::string_view handoff) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < handoff.size()) {
    size_t end = handoff.find("\r\n", at);
    Require(end != std::string_view::npos, "a hand-off file that does not end with a line end");
    lines.push_back(handoff.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

void CheckHandoff(const QwkControl& control, const std::string& packetId, const QwkMessage& message) {
  HandoffText handoff = BuildHandoff(control, packetId, message);
  Require(handoff.bytes.find('\x1A') == std::string::npos, "a Ctrl-Z in a hand-off file");
  std::vector<std::string_view> lines = LinesOf(handoff.bytes);
  Require(lines.size() >= 17, "a hand-off file without its 17 head lines");
  for (std::string_view line : lines) {
    Require(line.find('\r') == std::string_view::npos, "a CR inside a hand-off line");
    Require(line.size() <= handoffLineWidth, "a hand-off line longer than STOWMAIL reads");
  }
  Require(lines[9].size() == 1, "line 10 is not one status character");
  Require(lines[16] == std::to_string(lines.size() - 17), "line 17 does not count the text lines");
  Require(lines.size() - 17 <= maxHandoffTextLines, "more text lines than STOWMAIL counts");
  std::vector<std::string> pieces;
  for (const std::string& line : message.lines) AppendHandoffLines(line, pieces);
  Require(handoff.cut == (pieces.size() > maxHandoffTextLines), "a cut text not reported, or one reported wrongly");
  if (handoff.cut) return;
  // The pieces of each QWK line give the line back whole.
  size_t next = 17;
  for (const std::string& line : message.lines) {
    std::string joined;
    do {
      Require(next < lines.size(), "a text line lost");
      joined += lines[next++];
    } while (joined.size() < line.size());
    Require(joined == HandoffSafe(line), "a text line changed");
  }
  Require(next == lines.size(), "more hand-off lines than text lines");
}

void CheckPacket(const PacketFiles& files) {
  if (CheckMessagesDatSize(files).Failed()) return;
  QwkControl control = ParseControlDat(files.controlDat);
  std::string packetId = PacketIdOf(control, "FUZZ.QWK");
  if (PacketIdIsUsable(packetId)) {
    Require(packetId.find_first_of("/\\:") == std::string::npos, "a packet name that leaves the directory");
  }
  QwkMessages read = ParseMessagesDat(files.messagesDat);
  size_t blocks = files.messagesDat.size() / qwkBlockSize;
  Require(read.messages.size() + read.damages.size() <= blocks, "more messages than blocks");
  UseUtf8Glyphs(true);
  ListWidths fitted = FitListWidths(read.messages, control, 80);
  // Any bytes as an archive, with the blocks of the first messages among
  // them: a block is found exactly when it is there whole on a line start.
  BlockSearch search;
  for (size_t i = 0; i < read.messages.size() && i < 4; ++i) {
    search.blocks.push_back(StowedBlockOf(BuildHandoff(control, packetId, read.messages[i]).bytes));
  }
  std::string archive = files.controlDat + (search.blocks.empty() ? "" : search.blocks[0]) + files.messagesDat;
  BlockScan scan;
  StartBlockScan(scan, search);
  for (size_t offset = 0, end = 0; end < archive.size(); offset = end - std::min(end - offset, blockSearchOverlap)) {
    end = std::min(end + 4096, archive.size());
    ScanArchivePiece(scan, std::string_view(archive).substr(offset, end - offset), offset);
  }
  for (size_t i = 0; i < search.blocks.size(); ++i) {
    bool there = archive.starts_with(search.blocks[i]) || archive.find("\r\n" + search.blocks[i]) != std::string::npos;
    Require(search.found[i] == there, "a block found that is not there whole, or one there not found");
  }
  // CONTROL.DAT's bytes as HEADERS.DAT too: its sections, the extended
  // lines and the labels of the messages they name.
  HeaderSections sections = ParseHeadersDat(files.controlDat);
  for (QwkMessage& message : read.messages) {
    auto found = sections.find(HeaderOffsetOf(message));
    if (found != sections.end()) ApplyHeaderSection(found->second, message);
    ApplyExtendedLines(message);
    message.charsetLabel = CharsetLabelOf(found == sections.end() ? nullptr : &found->second, message);
  }
  ReadMessagesInCp437(read.messages, {});
  ListWidths narrow = FitListWidths(read.messages, control, 40);
  for (const QwkMessage& message : read.messages) {
    Require(message.headerBlock >= 2 && message.headerBlock <= blocks, "a message outside MESSAGES.DAT");
    for (const ListWidths& widths : {fitted, narrow, WideListWidths(read.messages, control)}) {
      for (char c : ListLine(message, control, widths)) {
        Require(c == ' ' || static_cast<unsigned char>(c) > 0x20, "a control byte in the list");
      }
    }
    CheckHandoff(control, packetId, message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  PacketFiles files;
  if (data[0] & 1) {
    if (ReadZipPacketFromMemory(data + 1, size - 1, files).Failed()) return 0;
    Require(files.messagesDat.size() <= maxMessagesDatSize, "MESSAGES.DAT past its bound");
  } else {
    size_t controlSize = std::min<size_t>(data[1], size - 2);
    files.controlDat.assign(reinterpret_cast<const char*>(data + 2), controlSize);
    size_t rest = size - 2 - controlSize;
    files.messagesDat.assign(reinterpret_cast<const char*>(data + 2 + controlSize), rest - rest % qwkBlockSize);
  }
  CheckPacket(files);
  return 0;
}
