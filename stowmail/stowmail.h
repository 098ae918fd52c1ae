// One run of STOWMAIL: archive the message that DeLuxe² handed over.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "doshost/console/console_backend.h"
#include "doshost/text/short_string.h"
#include "doshost/files/locked_append.h"
#include "doshost/files/text_file.h"
#include "stowmail/handoff_file.h"

// How far a run has come, so that a failure can name the file in hand.
enum class StowmailStep { Starting, ReadingHandoff, Archiving };

// The hand-off is read 64 KiB a call: a long message in a few reads.
constexpr size_t handoffBufferSize = 65536;

// What one run holds: one of each per run, owned by the run's caller.
struct StowmailRun {
  uint8_t* handoffBuffer = nullptr;
  uint8_t* archiveBuffer = nullptr;
  String255 handoffPath{};
  String255 archivePath{};
  TextFile handoffFile;
  LockedAppend archiveFile;
  HandoffMessage message{};
  StowmailStep step = StowmailStep::Starting;
};

// The hand-off file as the user named it.
std::string HandoffName(const StowmailRun& run);

// The last character of text; 0 for an empty text.
uint8_t LastChar(std::string_view text);

// Both 5120-byte file buffers from the heap (error 203 when there is none),
// and back.
void TakeFileBuffers(StowmailRun& run);
void ReleaseFileBuffers(StowmailRun& run);

// The exit hook that puts the archive (a LockedAppend, its context) back as it
// was before the run, so that a run that does not finish adds nothing to it.
// Async-signal-safe: it works through the archive's own descriptor and takes
// off only this run's block.
void RestoreArchiveOnExit(void* archive);

// The whole run: start-up on the console that openConsole gives, then
// ArchiveHandedOffMessage. Returns the exit code.
int RunStowmail(StowmailRun& run, ConsoleOpener openConsole);
// Everything after the console start-up: the presence test, the arguments,
// the hand-off file and the archive. Returns 1 when DeLuxe² is not active,
// 0 when the message was archived; every failure ends the program. options:
// how the archive is appended to (the lock's wait, the gathering, where the
// journal lives), the program's own unless a test chooses others.
int ArchiveHandedOffMessage(StowmailRun& run, const AppendOptions& options = AppendOptions{});
