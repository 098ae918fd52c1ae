#include "qwkhandoff/packet_reading.h"

#include "qwkhandoff/message_headers.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/reports.h"

static std::string Characters(size_t count) {
  return std::to_string(count) + (count == 1 ? " character has" : " characters have");
}

static std::string Bytes(size_t count) { return std::to_string(count) + (count == 1 ? " byte is" : " bytes are"); }

// Names of messages for one line: the first few, and how many more.
constexpr size_t namedAtMost = 5;

static std::string NamesOf(const Packet& packet, const std::vector<size_t>& indexes) {
  if (indexes.size() == 1) return MessageName(packet.read.messages[indexes[0]]);
  std::string names = Messages(indexes.size()) + " (";
  for (size_t i = 0; i < indexes.size() && i < namedAtMost; ++i) {
    const QwkMessage& message = packet.read.messages[indexes[i]];
    if (i > 0) names += ", ";
    names += std::to_string(message.conference) + "/" + TerminalText(message.number);
  }
  if (indexes.size() > namedAtMost) names += " and " + std::to_string(indexes.size() - namedAtMost) + " more";
  return names + ")";
}

static void SayCounts(const std::string& what, size_t unmapped, size_t invalid, const std::string& charsetName) {
  if (unmapped > 0) {
    SayAboutPacket(what + ": " + Characters(unmapped) + " no code page 437 form and became \"?\"");
  }
  if (invalid > 0) {
    SayAboutPacket(what + ": " + Bytes(invalid) + " no " + Printable(charsetName) + " text and became \"?\"");
  }
}

void SayWhatBecameQuestionMarks(const Packet& packet, const std::vector<size_t>& chosen, bool handoffs) {
  if (handoffs) {
    const CharsetCounts& counts = packet.controlCounts;
    SayCounts("CONTROL.DAT", counts.unmapped, counts.invalid, CharsetNameOf(packet.charset));
  }
  std::vector<size_t> unmapped, invalid;
  size_t unmappedCount = 0, invalidCount = 0;
  for (size_t index : chosen) {
    const QwkMessage& message = packet.read.messages[index];
    if (message.unmappedCharacters > 0) unmapped.push_back(index);
    if (message.invalidBytes > 0) invalid.push_back(index);
    unmappedCount += message.unmappedCharacters;
    invalidCount += message.invalidBytes;
  }
  if (!unmapped.empty()) SayCounts(NamesOf(packet, unmapped), unmappedCount, 0, {});
  if (!invalid.empty()) SayCounts(NamesOf(packet, invalid), 0, invalidCount, CharsetNameOf(packet.charset));
}

// What a packet says of each message beyond its header block, before its
// text is read into code page 437.
static void ReadMessageLabels(const PacketFiles& files, QwkMessages& read) {
  HeaderSections sections = ParseHeadersDat(files.headersDat);
  for (QwkMessage& message : read.messages) {
    if (files.reply) ReadAsReply(message);
    auto found = sections.find(HeaderOffsetOf(message));
    const HeaderSection* section = found == sections.end() ? nullptr : &found->second;
    if (section != nullptr) ApplyHeaderSection(*section, message);
    ApplyExtendedLines(message);
    message.charsetLabel = CharsetLabelOf(section, message);
  }
}

HostFailure ReadPacket(const std::string& path, const std::string& charset, Packet& packet) {
  PacketFiles files;
  HostFailure failure = ReadPacketFiles(path, files);
  if (failure.Failed()) return failure;
  packet.charset = charset;
  packet.reply = files.reply;
  if (files.reply) {
    // No CONTROL.DAT: the archive's header names the BBS by its ID.
    packet.packetId = ReplyPacketId(files.replyName, std::string_view(files.messagesDat).substr(0, qwkBlockSize));
    packet.control = QwkControl{};
    packet.control.bbsName = packet.packetId;
    packet.control.city = "reply packet";
  } else {
    packet.control = ParseControlDat(files.controlDat);
    packet.packetId = PacketIdOf(packet.control, path);
  }
  if (!PacketIdIsUsable(packet.packetId)) {
    std::string id = TerminalText(packet.packetId);
    return Refused(ErrPathNotFound, path, "its BBS ID \"" + id + "\" cannot name an archive file");
  }
  packet.read = ParseMessagesDat(files.messagesDat);
  for (const QwkDamage& damage : packet.read.damages) SayAboutPacket(TerminalText(damage.what));
  ReadMessageLabels(files, packet.read);
  packet.controlCounts = ReadControlInCp437(packet.control, charset);
  ReadMessagesInCp437(packet.read.messages, charset);
  for (const QwkMessage& message : packet.read.messages) {
    if (!message.labelUnknown) continue;
    SayAboutPacket(MessageName(message) + ": its character set \"" + TerminalText(message.charsetLabel) +
                   "\" cannot be read here; read as if it named none");
  }
  return NoFailure();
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
