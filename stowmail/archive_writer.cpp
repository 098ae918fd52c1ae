/*
 * Writes the text archive of messages: a header for the archive, and for each message a block of
 * four head lines, a dashed line, the text and a line of equals signs. OpenArchive comes first,
 * and its result, true when the archive held nothing, lets the caller know whether
 * WriteArchiveHeader is wanted before WriteMessageBlock. The other functions make the archive's
 * path, bring single fields into their printed form and show the progress on the console.
 */
#include "stowmail/archive_writer.h"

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

struct StatusText {
  uint8_t status;
  const char* saveType;
};

static constexpr StatusText statusTexts[] = {
    {' ', "Public/Unread"},   {'-', "Public/Read"},    {'*', "Private/Unread"},
    {'+', "Private/Read"},    {'~', "Comment/Unread"}, {'`', "Comment/Unread"},
    {'%', "SPasswd/Unread"},  {'^', "SPasswd/Read"},   {'!', "GPasswd/Unread"},
    {'#', "GPasswd/Read"},    {'$', "GPasswd/ALL"},
};

// The longest names in the table, such as "Comment/Unread", fill the 14 characters exactly, so a
// longer one would not fit. A status not in the table is shown as its raw byte in brackets, 11
// characters in all.
ShortString<14> SaveTypeText(uint8_t status) {
  ShortString<14> saveType{};
  for (const StatusText& entry : statusTexts) {
    if (entry.status == status) {
      Assign(saveType, entry.saveType);
      return saveType;
    }
  }
  Assign(saveType, "Unknown [");
  AppendChar(saveType, status);
  Append(saveType, "]");
  return saveType;
}

static bool IsDecimalDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Drops what follows the last digit and puts the rest at the right of six places: "12" with two
// blanks behind it becomes four blanks and "12". Without any digit the result is six blanks.
ShortString<6> CleanConferenceNumber(const ShortString<6>& number) {
  ShortString<6> cleaned{};
  Assign(cleaned, number);
  while (cleaned.length > 0 && !IsDecimalDigit(cleaned.chars[cleaned.length - 1])) --cleaned.length;
  Assign(cleaned, Join(Spaces(static_cast<uint8_t>(6 - cleaned.length)), cleaned));
  return cleaned;
}

String255 FilledTo38(const String255& text) {
  // Returning here keeps the subtraction below from going under 0. "From: BOB" has 9 characters
  // and gets 29 blanks; a text of 38 or more is not cut, and the second column follows it
  // directly.
  if (text.length >= 38) return text;
  return Join(text, Spaces(static_cast<uint8_t>(38 - text.length)));
}

static void WriteText(LockedAppend& archive, std::string_view text, const Here& where = Here::current()) {
  WriteTextBytes(archive, text.data(), text.size(), where);
}

void WriteSeparatorLine(LockedAppend& archive, uint8_t ch) {
  WriteText(archive, Text(Replicate(ch, 79)));
  WriteTextLineEnd(archive);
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
  WriteText(archive, "Zelvane 2.00 message archive");
  WriteTextLineEnd(archive);
  WriteSeparatorLine(archive, '-');
  // Written piece by piece: the two texts together may be longer than 255.
  WriteText(archive, "Source: ");
  WriteText(archive, Text(message.sourceName));
  WriteText(archive, " (");
  WriteText(archive, Text(message.sourceDetail));
  WriteText(archive, ").");
  WriteTextLineEnd(archive);
  WriteSeparatorLine(archive, '=');
}

// The stow mode of qwkhandoff looks for whole blocks in the archive, so a change to these lines
// can keep it from finding messages archived earlier.
void WriteBlockHead(LockedAppend& archive, const HandoffMessage& message) {
  WriteText(archive, Text(FilledTo38(Join("From: ", message.fromUser))));
  WriteText(archive, Text(Join("To: ", message.toUser)));
  WriteTextLineEnd(archive);

  ShortString<6> conference = CleanConferenceNumber(message.conferenceNumber);
  // The label, the six places and the slash take 23 characters, which leaves 15 for the message
  // number before the second column is pushed to the right.
  WriteText(archive, Text(FilledTo38(Join("Conf & Msg Num: ", conference, "/", message.messageNumber))));
  WriteText(archive, Text(Join("Refer Num: ", message.referNumber)));
  WriteTextLineEnd(archive);

  WriteText(archive, Text(FilledTo38(Join("Subject: ", message.subjectLine))));
  WriteText(archive, Text(Join("Posted: ", message.postedDate, " (", message.postedTime, ")")));
  WriteTextLineEnd(archive);

  // The blank after \xFD also ends the escape; a hex digit in its place would be read as part of
  // it.
  WriteText(archive, Text(Join("Save type: DeLuxe\xFD ", SaveTypeText(message.status))));
  WriteTextLineEnd(archive);
}

void CopyMessageText(TextFile& handoff, LockedAppend& archive, int16_t lineCount) {
  // Each line cut to what a String255 holds, as the text lines of the head.
  CopyTextLines(handoff, archive, lineCount, 255);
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
