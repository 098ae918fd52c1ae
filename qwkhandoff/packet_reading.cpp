#include "qwkhandoff/packet_reading.h"

#include "doshost/text/whole_text.h"
#include "qwkhandoff/message_headers.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/reports.h"

static std::string Characters(size_t count) {
  return std::to_string(count) + (count == 1 ? " character has" : " characters have");
}

static std::string Bytes(size_t count) { return std::to_string(count) + (count == 1 ? " byte is" : " bytes are"); }

static void SayCounts(const std::string& packetPath, const std::string& what, size_t unmapped, size_t invalid,
                      const std::string& charsetName) {
  if (unmapped > 0) {
    SayAboutPacket(packetPath, what + ": " + Characters(unmapped) + " no code page 437 form and became \"?\"");
  }
  if (invalid > 0) {
    SayAboutPacket(packetPath, what + ": " + Bytes(invalid) + " no " + Printable(charsetName) + " text and became \"?\"");
  }
}

// Names of messages for one line: the first few, and how many more.
constexpr size_t namedAtMost = 5;

static void AddName(QuestionMarks::Kind& kind, const QwkMessage& message, size_t count) {
  if (kind.messages == 0) kind.first = MessageName(message);
  if (kind.messages < namedAtMost) kind.names.push_back(std::to_string(message.conference) + "/" + TerminalText(message.number));
  ++kind.messages;
  kind.count += count;
}

// Asked of every message of a list; most have none.
void AddQuestionMarks(QuestionMarks& marks, const QwkMessage& message) {
  if (message.unmappedCharacters > 0) AddName(marks.unmapped, message, message.unmappedCharacters);
  if (message.invalidBytes > 0) AddName(marks.invalid, message, message.invalidBytes);
}

static std::string NamesOf(const QuestionMarks::Kind& kind) {
  if (kind.messages == 1) return kind.first;
  std::string names = Messages(kind.messages) + " (";
  for (size_t i = 0; i < kind.names.size(); ++i) names += (i > 0 ? ", " : "") + kind.names[i];
  if (kind.messages > namedAtMost) {
    names += " and " + std::to_string(kind.messages - namedAtMost);
    AppendWhole(names, " more");
  }
  return names + ")";
}

void SayQuestionMarks(const std::string& packetPath, const QuestionMarks& marks, const std::string& charset) {
  if (marks.unmapped.messages > 0) SayCounts(packetPath, NamesOf(marks.unmapped), marks.unmapped.count, 0, {});
  if (marks.invalid.messages > 0) {
    SayCounts(packetPath, NamesOf(marks.invalid), 0, marks.invalid.count, CharsetNameOf(charset));
  }
}

void SayWhatBecameQuestionMarks(const Packet& packet, const std::vector<size_t>& chosen, bool handoffs) {
  if (handoffs) {
    const CharsetCounts& counts = packet.controlCounts;
    SayCounts(packet.path, "CONTROL.DAT", counts.unmapped, counts.invalid, CharsetNameOf(packet.charset));
  }
  QuestionMarks marks;
  for (size_t index : chosen) AddQuestionMarks(marks, packet.read.messages[index]);
  SayQuestionMarks(packet.path, marks, packet.charset);
}

void ReadMessageLabels(const HeaderSections& sections, bool reply, QwkMessage& message) {
  if (reply) ReadAsReply(message);
  auto found = sections.find(HeaderOffsetOf(message));
  const HeaderSection* section = found == sections.end() ? nullptr : &found->second;
  if (section != nullptr) ApplyHeaderSection(*section, message);
  ApplyExtendedLines(message);
  message.charsetLabel = CharsetLabelOf(section, message);
}

void SayUnknownLabel(const std::string& packetPath, const QwkMessage& message) {
  if (!message.labelUnknown) return;
  std::string said = MessageName(message) + ": its character set \"" + TerminalText(message.charsetLabel);
  AppendWhole(said, "\" cannot be read here; read as if it named none");
  SayAboutPacket(packetPath, said);
}

HostFailure ReadPacketHead(const std::string& path, const PacketFiles& files, std::string_view firstBlock,
                           const std::string& charset, Packet& packet) {
  packet.path = path;
  packet.charset = charset;
  packet.reply = files.reply;
  if (files.reply) {
    // No CONTROL.DAT: the archive's header names the BBS by its ID.
    packet.packetId = ReplyPacketId(files.replyName, firstBlock);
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
  packet.controlCounts = ReadControlInCp437(packet.control, charset);
  return NoFailure();
}

HostFailure ReadPacket(const std::string& path, const std::string& charset, Packet& packet) {
  PacketFiles files;
  HostFailure failure = ReadPacketFiles(path, files);
  if (failure.Failed()) return failure;
  failure = ReadPacketHead(path, files, std::string_view(files.messagesDat).substr(0, qwkBlockSize), charset, packet);
  if (failure.Failed()) return failure;
  packet.read = ParseMessagesDat(files.messagesDat);
  for (const QwkDamage& damage : packet.read.damages) SayAboutPacket(path, TerminalText(damage.what));
  HeaderSections sections = ParseHeadersDat(files.headersDat);
  MessageCharsets charsets(charset);
  for (QwkMessage& message : packet.read.messages) {
    ReadMessageLabels(sections, files.reply, message);
    ReadMessageInCp437(charsets, message);
    SayUnknownLabel(path, message);
  }
  return NoFailure();
}

// Characters that became "?" do not count as damage here.
int EndCode(const Packet& packet) { return packet.read.damages.empty() ? exitDone : exitDamaged; }

HandoffText HandoffOf(const Packet& packet, const QwkMessage& message) {
  HandoffText handoff = BuildHandoff(packet.control, packet.packetId, message);
  if (handoff.cut) {
    std::string said = MessageName(message);
    AppendWhole(said, " has more than ");
    said += std::to_string(maxHandoffTextLines) + " lines; only the first " + std::to_string(maxHandoffTextLines) +
            " are handed over";
    SayAboutPacket(packet.path, said);
  }
  return handoff;
}
