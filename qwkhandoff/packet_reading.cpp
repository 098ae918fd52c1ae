#include "qwkhandoff/packet_reading.h"

#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/reports.h"

static void SayCharsetCounts(const CharsetCounts& counts, const std::string& charset) {
  if (counts.unmapped > 0) {
    SayAboutPacket(std::to_string(counts.unmapped) + (counts.unmapped == 1 ? " character has" : " characters have") +
                   " no code page 437 form and became \"?\"");
  }
  if (counts.invalid > 0) {
    SayAboutPacket(std::to_string(counts.invalid) + (counts.invalid == 1 ? " byte is" : " bytes are") + " no " +
                   Printable(charset) + " text and became \"?\"");
  }
}

bool ReadPacket(const std::string& path, const std::string& charset, Packet& packet) {
  PacketFiles files;
  std::string fault = ReadPacketFiles(path, files);
  if (!fault.empty()) {
    SayAboutPacket(fault);
    return false;
  }
  packet.control = ParseControlDat(files.controlDat);
  packet.packetId = PacketIdOf(packet.control, path);
  if (!PacketIdIsUsable(packet.packetId)) {
    SayAboutPacket("its BBS ID \"" + TerminalText(packet.packetId) + "\" cannot name an archive file");
    return false;
  }
  packet.read = ParseMessagesDat(files.messagesDat);
  for (const QwkDamage& damage : packet.read.damages) SayAboutPacket(TerminalText(damage.what));
  SayCharsetCounts(ConvertMessagesToCp437(packet.read.messages, charset), charset);
  return true;
}

int EndCode(const Packet& packet) { return packet.read.damages.empty() ? exitDone : exitDamaged; }

HandoffText HandoffOf(const Packet& packet, const QwkMessage& message) {
  HandoffText handoff = BuildHandoff(packet.control, packet.packetId, message);
  if (handoff.cut) {
    SayAboutPacket(MessageName(message) + " has more than " + std::to_string(maxHandoffTextLines) +
                   " lines; only the first " + std::to_string(maxHandoffTextLines) + " are handed over");
  }
  return handoff;
}
