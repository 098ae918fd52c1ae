#include "stowmail/stowmail.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/process/program_args.h"
#include "doshost/console/null_console.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "stowmail/archive_writer.h"
#include "stowmail/reader_interface.h"
#include "stowmail/stowmail_failures.h"
#include "doshost/files/locked_append.h"

uint8_t LastChar(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<uint8_t>(text.back());
}

static uint8_t* TakeFileBuffer(size_t size) {
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) ReportFailure(Refused(ErrHeapOverflow, "", "no storage for a file buffer"));
  return buffer;
}

void TakeFileBuffers(StowmailRun& run) {
  run.handoffBuffer = TakeFileBuffer(handoffBufferSize);
  run.archiveBuffer = TakeFileBuffer(fileBufferSize);
}

void ReleaseFileBuffers(StowmailRun& run) {
  delete[] run.handoffBuffer;
  delete[] run.archiveBuffer;
  run.handoffBuffer = nullptr;
  run.archiveBuffer = nullptr;
}

void RestoreArchiveOnExit(void* archive) { RestoreLockedAppend(*static_cast<LockedAppend*>(archive)); }

// The directory, its final backslash, packetId and ".ZV" fit in 255 characters.
static bool ArchivePathIsWhole(const std::string& directory, const ShortString<8>& packetId) {
  size_t separator = LastChar(directory) == '\\' ? 0 : 1;
  return directory.size() + separator + TextLength(packetId) + std::strlen(".ZV") <= 255;
}

std::string HandoffName(const StowmailRun& run) {
  return run.handoffFile.name.empty() ? "standard input" : run.handoffFile.name;
}

int ArchiveHandedOffMessage(StowmailRun& run, const AppendOptions& options) {
  run.step = StowmailStep::Starting;
  if (!ReaderActive()) {
    WriteRefusalBanner();
    // Said in words as well: a script, or a reader that logs standard
    // error, sees no banner.
    SayReaderNotActive();
    return 1;
  }
  TakeFileBuffers(run);

  Assign(run.handoffPath, ParamStr(1));
  std::string directory = ParamStr(2);
  Assign(run.archivePath, directory);
  if (LastChar(Text(run.archivePath)) != '\\') Append(run.archivePath, "\\");

  run.step = StowmailStep::ReadingHandoff;
  AssignTextFile(run.handoffFile, Text(run.handoffPath), run.handoffBuffer, handoffBufferSize);
  // A hand-off that can keep the run waiting (a pipe or a FIFO, which have
  // no size), one whose block goes out in many writes, or a terminal to give
  // back needs every ending signal taken at once; a short message from a
  // file on the disk without a terminal lets them wait for the commit.
  size_t handoffSize = OpenHandoffFile(run.handoffFile);
  if (handoffSize == 0 || handoffSize > options.gatherLimit || consoleBackend != NullConsole())
    StopDeferringEndingSignals();
  ReadHandoffHead(run.handoffFile, run.message);

  run.archivePath = ArchiveFilePath(run.archivePath, run.message.packetId);
  ShowArchivePath(run.archivePath);
  run.step = StowmailStep::Archiving;
  // A packet name that would lead out of the archive directory is a path
  // that cannot be found, refused before anything is created or changed.
  if (!PacketIdIsPlainName(run.message.packetId)) {
    char found[64];
    std::string packet = PrintableWord(std::string(Text(run.message.packetId)));
    std::snprintf(found, sizeof found, "line 7 names the packet \"%s\", no plain file name", packet.c_str());
    ReportFailure(Refused(ErrPathNotFound, HandoffName(run), found));
  }
  // Cut to its 255 characters, the path would name another file, perhaps in
  // a directory above the archive directory.
  if (!ArchivePathIsWhole(directory, run.message.packetId))
    ReportFailure(Refused(ErrPathNotFound, directory, "is too long a name for the archive's directory"));
  // The hook is there before the open: from the first change on, any end of
  // the program takes this run's block off again (and only this run's).
  AddExitHook(RestoreArchiveOnExit, &run.archiveFile);
  if (OpenArchive(run.archiveFile, Text(run.archivePath), run.message, handoffSize, options))
    WriteArchiveHeader(run.archiveFile, run.message);
  WriteMessageBlock(run.archiveFile, run.message, run.handoffFile);

  CloseTextFile(run.handoffFile);
  FinishLockedAppend(run.archiveFile);
  RemoveExitHook(RestoreArchiveOnExit, &run.archiveFile);
  ReleaseFileBuffers(run);
  return 0;
}

int RunStowmail(StowmailRun& run, ConsoleOpener openConsole) {
  ConsoleInit(ConsoleMode::InPlace, openConsole);
  InitConsoleKit();
  return ArchiveHandedOffMessage(run);
}
