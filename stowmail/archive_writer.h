// The .ZV archive: one DOS text file per QWK packet, a header when it is
// created and one block per archived message.
#pragma once
#include <cstdint>
#include <string_view>

#include "doshost/text/short_string.h"
#include "doshost/files/locked_append.h"
#include "doshost/files/text_file.h"
#include "stowmail/handoff_file.h"

// archivePath (ending in a backslash) + packetId + ".ZV", cut to 255.
String255 ArchiveFilePath(const String255& archivePath, const ShortString<8>& packetId);

// packetId comes from a remote system: it may only name a file inside the
// archive directory, so it is not empty and has no separator, no drive colon
// and no control byte.
bool PacketIdIsPlainName(const ShortString<8>& packetId);

// Opens the archive at path for appending under its lock, creating it when
// it is not there, with room made for the block of message; true when it is
// empty and so needs its header.
bool OpenArchive(LockedAppend& archive, std::string_view path, const HandoffMessage& message, size_t handoffSize,
                 const AppendOptions& options);
// The four lines of a new archive.
void WriteArchiveHeader(LockedAppend& archive, const HandoffMessage& message);
// The message block, with the progress texts on row 6 as it goes: the head,
// the hyphen line, the text from the hand-off file and the equals line,
// their bytes made by archiveblock's writer.
void WriteMessageBlock(LockedAppend& archive, const HandoffMessage& message, TextFile& handoff);
// Block lines 1 to 4: the addressing lines and the save type.
void WriteBlockHead(LockedAppend& archive, const HandoffMessage& message);
// One line of 79 copies of ch.
void WriteSeparatorLine(LockedAppend& archive, uint8_t ch);
// lineCount lines from the hand-off file, each cut to 255 characters; none
// for 0 or less, empty lines for those the hand-off file lacks.
void CopyMessageText(TextFile& handoff, LockedAppend& archive, int16_t lineCount);
// The most bytes the block of a message of lineCount lines can take, with a
// new archive's header: each text line at most 255 characters and its line
// end, each head and header line well within 1 KiB.
uint64_t BlockBytesAtMost(int16_t lineCount);

// Screen row 6: the archive path from column 1, then the two progress texts
// after it.
void ShowArchivePath(const String255& path);
void ShowSaving();
void ShowFinished();
