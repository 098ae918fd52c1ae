#include "qwkhandoff/packet_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_reading.h"
#include "qwkhandoff/reports.h"

// The list goes out in pieces of about this size.
constexpr size_t listPiece = 64 * 1024;

struct ListOutput {
  std::string pending;
  bool failed = false;
};

static void Flush(ListOutput& output) {
  if (output.failed || output.pending.empty()) return;
  if (std::fwrite(output.pending.data(), 1, output.pending.size(), stdout) != output.pending.size() ||
      std::fflush(stdout) != 0) {
    Say(std::string("the list cannot be written: ") + std::strerror(errno));
    output.failed = true;
  }
  output.pending.clear();
}

static void AddLine(ListOutput& output, const std::string& line) {
  output.pending += line;
  output.pending += '\n';
  if (output.pending.size() >= listPiece) Flush(output);
}

// The head line and the first messages' lines, once their widths are set.
static ListWidths StartList(ListOutput& output, std::vector<QwkMessage>& first, const QwkControl& control, bool wide) {
  ListWidths widths = wide ? WideListWidths(first, control) : FitListWidths(first, control, ListColumns());
  AddLine(output, ListHeaderLine(widths));
  for (const QwkMessage& message : first) AddLine(output, ListLine(message, control, widths));
  first.clear();
  first.shrink_to_fit();
  return widths;
}

int ListPacket(const std::string& path, const std::string& charset, bool wide) {
  PacketStream stream;
  HostFailure failure = OpenPacketStream(path, stream);
  if (failure.Failed()) {
    SayAboutPacket(path, failure.found);
    return exitBadPacket;
  }
  MessageStream& messages = stream.messages;
  Packet packet;
  if (StartMessageStream(messages)) {
    failure = ReadPacketHead(path, stream.files, messages.first, charset, packet);
  } else {
    failure = Refused(ErrDiskRead, path, messages.fault);
  }
  if (failure.Failed()) {
    SayAboutPacket(path, failure.found);
    return exitBadPacket;
  }
  HeaderSections sections = ParseHeadersDat(stream.files.headersDat);
  MessageCharsets charsets(charset);
  QuestionMarks marks;
  ListOutput output;
  std::vector<QwkMessage> first;
  bool started = false;
  ListWidths widths{};
  bool damaged = false;
  QwkMessage message;
  QwkDamage damage;
  for (;;) {
    StreamItem item = NextMessage(messages, message, damage);
    if (item == StreamItem::End) break;
    if (item == StreamItem::Damage) {
      SayAboutPacket(path, TerminalText(damage.what));
      damaged = true;
      continue;
    }
    ReadMessageLabels(sections, packet.reply, message);
    ReadMessageInCp437(charsets, message);
    SayUnknownLabel(path, message);
    AddQuestionMarks(marks, message);
    message.lines.clear();  // the list shows no text
    if (started) {
      AddLine(output, ListLine(message, packet.control, widths));
      continue;
    }
    first.push_back(std::move(message));
    if (first.size() == listWidthMessages) {
      widths = StartList(output, first, packet.control, wide);
      started = true;
    }
  }
  if (!started) StartList(output, first, packet.control, wide);
  Flush(output);
  SayQuestionMarks(path, marks, charset);
  if (!messages.fault.empty()) {
    SayAboutPacket(path, messages.fault);
    return exitBadPacket;
  }
  if (output.failed) return exitOutput;
  return damaged ? exitDamaged : exitDone;
}
