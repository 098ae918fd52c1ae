#include "stowmail/archive_writer.h"

#include <string>

#include "archiveblock/block_writer.h"
#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/files/text_copy.h"

String255 ArchiveFilePath(const String255& archivePath, const ShortString<8>& packetId) {
  return Join(archivePath, packetId, ".ZV");
}

// The id becomes a file name, so a character that leads to another directory or drive is refused,
// and so are control characters.
bool PacketIdIsPlainName(const ShortString<8>& packetId) {
  // An empty name would make the hidden file ".ZV", which nobody looks for.
  if (packetId.length == 0) return false;
  for (char c : Text(packetId)) {
    // Where char is signed, a byte above 127 would be negative and count as a control character
    // without this cast.
    auto byte = static_cast<uint8_t>(c);
    if (byte == '\\' || byte == '/' || byte == ':' || byte < 0x20) return false;
  }
  return true;
}

// The head's fields as the writer of the block takes them.
static BlockHead HeadOf(const HandoffMessage& message) {
  return BlockHead{Text(message.fromUser),    Text(message.toUser),     Text(message.conferenceNumber),
                   Text(message.messageNumber), Text(message.referNumber), Text(message.subjectLine),
                   Text(message.postedDate),  Text(message.postedTime), message.status};
}

static void WriteText(LockedAppend& archive, std::string_view text, const Here& where = Here::current()) {
  AddToBlock(archive, text.data(), text.size(), where);
}

void WriteSeparatorLine(LockedAppend& archive, uint8_t ch) {
  std::string line;
  AppendRuleLine(line, static_cast<char>(ch));
  WriteText(archive, line);
}

bool OpenArchive(LockedAppend& archive, std::string_view path, const HandoffMessage& message, size_t handoffSize,
                 const AppendOptions& options) {
  OpenLockedAppend(archive, path, options);
  ExpectBlock(archive, handoffSize + 1024, BlockBytesAtMost(message.lineCount));
  return archive.originalSize == 0;
}

void WriteMessageBlock(LockedAppend& archive, const HandoffMessage& message, TextFile& handoff) {
  WriteBlockHead(archive, message);
  ShowSaving();
  WriteSeparatorLine(archive, '-');
  CopyMessageText(handoff, archive, message.lineCount);
  WriteSeparatorLine(archive, '=');
  ShowFinished();
}

void WriteArchiveHeader(LockedAppend& archive, const HandoffMessage& message) {
  std::string header;
  AppendArchiveHeader(header, Text(message.sourceName), Text(message.sourceDetail));
  WriteText(archive, header);
}

void WriteBlockHead(LockedAppend& archive, const HandoffMessage& message) {
  std::string head;
  AppendBlockHead(head, HeadOf(message));
  WriteText(archive, head);
}

void CopyMessageText(TextFile& handoff, LockedAppend& archive, int16_t lineCount) {
  // Copied as they come, not through AppendBlockTextLine: a long text goes
  // out in large writes without being gathered line by line.
  CopyTextLines(handoff, archive, lineCount, blockTextWidth);
}

uint64_t BlockBytesAtMost(int16_t lineCount) {
  constexpr uint64_t headLines = 16;
  // A negative count is taken as 0, as the cast would make it a huge number. Each line counts 255
  // bytes and 2 for its end: 10 lines give 2570 + 16384 = 18954.
  uint64_t lines = lineCount > 0 ? static_cast<uint64_t>(lineCount) : 0;
  return lines * (255 + 2) + headLines * 1024;
}

void ShowArchivePath(const String255& path) {
  ConsoleMoveTo(1, 6);
  ConsoleWrite(path);
}

// Moves no cursor and starts with a blank, so it follows on what was written last, as ShowFinished
// does.
void ShowSaving() { ConsoleWrite(" Saving message..."); }

void ShowFinished() { ConsoleWrite(" Finished..."); }
