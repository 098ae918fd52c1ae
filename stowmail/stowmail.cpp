#include "stowmail/stowmail.h"

#include <cstring>
#include <new>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "stowmail/archive_writer.h"
#include "stowmail/reader_interface.h"
#include "doshost/files/locked_append.h"

uint8_t* handoffBuffer = nullptr;
uint8_t* archiveBuffer = nullptr;
String255 handoffPath{};
String255 archivePath{};
TextFile handoffFile;
LockedAppend archiveFile;
AppendOptions archiveAppendOptions;
HandoffMessage handoffMessage{};

uint8_t LastChar(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<uint8_t>(text.back());
}

static uint8_t* TakeFileBuffer() {
  auto* buffer = new (std::nothrow) uint8_t[fileBufferSize];
  if (buffer == nullptr) RunError(ErrHeapOverflow);
  return buffer;
}

void TakeFileBuffers() {
  handoffBuffer = TakeFileBuffer();
  archiveBuffer = TakeFileBuffer();
}

void ReleaseFileBuffers() {
  delete[] handoffBuffer;
  delete[] archiveBuffer;
  handoffBuffer = nullptr;
  archiveBuffer = nullptr;
}

void RestoreArchiveOnExit() { RestoreLockedAppend(archiveFile); }

// The directory, its final backslash, packetId and ".ZV" fit in 255 characters.
static bool ArchivePathIsWhole(const std::string& directory, const ShortString<8>& packetId) {
  size_t separator = LastChar(directory) == '\\' ? 0 : 1;
  return directory.size() + separator + TextLength(packetId) + std::strlen(".ZV") <= 255;
}

int ArchiveHandedOffMessage() {
  if (!ReaderActive()) {
    WriteRefusalBanner();
    return 1;
  }
  TakeFileBuffers();

  Assign(handoffPath, ParamStr(1));
  std::string directory = ParamStr(2);
  Assign(archivePath, directory);
  if (LastChar(Text(archivePath)) != '\\') Append(archivePath, "\\");

  AssignTextFile(handoffFile, Text(handoffPath), handoffBuffer);
  OpenHandoffFile(handoffFile);
  ReadHandoffHead(handoffFile, handoffMessage);

  archivePath = ArchiveFilePath(archivePath, handoffMessage.packetId);
  ShowArchivePath(archivePath);
  // A packet name that would lead out of the archive directory is a path
  // that cannot be found, refused before anything is created or changed.
  if (!PacketIdIsPlainName(handoffMessage.packetId)) RunError(ErrPathNotFound);
  // Cut to its 255 characters, the path would name another file, perhaps in
  // a directory above the archive directory.
  if (!ArchivePathIsWhole(directory, handoffMessage.packetId)) RunError(ErrPathNotFound);
  // The hook is there before the open: from the first change on, any end of
  // the program takes this run's block off again (and only this run's).
  AddExitHook(RestoreArchiveOnExit);
  if (OpenArchive(archiveFile, Text(archivePath), handoffMessage, TextFileSize(handoffFile), archiveAppendOptions))
    WriteArchiveHeader(archiveFile, handoffMessage);
  WriteMessageBlock(archiveFile, handoffMessage, handoffFile);

  CloseTextFile(handoffFile);
  FinishLockedAppend(archiveFile);
  RemoveExitHook(RestoreArchiveOnExit);
  ReleaseFileBuffers();
  return 0;
}

int RunStowmail(ConsoleOpener openConsole) {
  ConsoleInit(ConsoleMode::InPlace, openConsole);
  InitConsoleKit();
  return ArchiveHandedOffMessage();
}
