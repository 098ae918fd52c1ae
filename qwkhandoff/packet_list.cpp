#include "qwkhandoff/packet_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "doshost/calls/host_io.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_reading.h"
#include "qwkhandoff/reports.h"

// The list goes out in pieces of about this size.
constexpr size_t listPiece = 64 * 1024;

// The list's bytes are written into buffer, whose first used bytes are
// taken; the buffer only grows, so that a line is written in place.
struct ListOutput {
  std::string buffer;
  size_t used = 0;
  bool failed = false;
};

// Each piece in one call where the output takes it (through stdio it was
// three: the stream's own small buffer filled, written and written again).
static void Flush(ListOutput& output) {
  if (output.failed || output.used == 0) return;
  if (HostWrite(STDOUT_FILENO, output.buffer.data(), output.used) != static_cast<ssize_t>(output.used)) {
    Say(std::string("the list cannot be written: ") + std::strerror(errno));
    output.failed = true;
  }
  output.used = 0;
}

// Room for size more bytes after the used ones.
static char* Room(ListOutput& output, size_t size) {
  if (output.buffer.size() < output.used + size) output.buffer.resize(std::max(listPiece, output.used + size) + size);
  return output.buffer.data() + output.used;
}

static void Written(ListOutput& output, char* end) {
  *end++ = '\n';
  output.used = static_cast<size_t>(end - output.buffer.data());
  if (output.used >= listPiece) Flush(output);
}

static void AddLine(ListOutput& output, const std::string& line) {
  char* at = Room(output, line.size() + 1);
  std::memcpy(at, line.data(), line.size());
  Written(output, at + line.size());
}

static void AddMessageLine(ListOutput& output, const QwkMessage& message, const QwkControl& control,
                           const ListWidths& widths) {
  char* at = Room(output, ListLineRoom(message, control, widths) + 1);
  Written(output, PutListLine(at, message, control, widths));
}

// The head line and the first messages' lines, once their widths are set.
static ListWidths StartList(ListOutput& output, std::vector<QwkMessage>& first, const QwkControl& control, bool wide) {
  ListWidths widths = wide ? WideListWidths(first, control) : FitListWidths(first, control, ListColumns());
  AddLine(output, ListHeaderLine(widths));
  for (const QwkMessage& message : first) AddMessageLine(output, message, control, widths);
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
    if (started) {
      AddMessageLine(output, message, packet.control, widths);
      continue;
    }
    first.push_back(std::move(message));
    first.back().lines.clear();  // the list shows no text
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
