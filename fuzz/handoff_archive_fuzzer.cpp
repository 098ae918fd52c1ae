// The hand-off reader and the archive block writer: the input is a hand-off
// file (and, optionally, the archive that is there before the run); one whole
// STOWMAIL run archives it. The run may only end with its message archived,
// with error 3 for a packet name that is no plain file name, or with error 106
// for a line 17 that is no number; a failed run leaves the archive as it was.
//
// Input: byte 0 bit 0 set: byte 1 is the length n of the old archive, the
// next n bytes are its content; bit 1: the hand-off file comes on standard
// input (an empty first argument); bit 2: the archive directory is given
// with a final backslash. The rest is the hand-off file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "doshost/process/program_args.h"
#include "tests/support/test_console.h"
#include "fuzz_support.h"
#include "stowmail/archive_writer.h"
#include "stowmail/handoff_file.h"
#include "stowmail/stowmail.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;
fs::path archives;
fs::path handoff;
const std::string equalsLine = std::string(79, '=') + "\r\n";

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// A run that ended early leaves its files open and its buffers taken.
void CloseAfterEnd(StowmailRun& stowmailRun) {
  for (TextFile* file : {&stowmailRun.handoffFile, &stowmailRun.archiveFile.file}) {
    if (file->fd >= 0 && file->ownsFd) close(file->fd);
    file->fd = -1;
  }
  ReleaseFileBuffers(stowmailRun);
}

// The packet name as the real reader finds it; empty when line 17 fails.
bool ReadPacketId(ShortString<8>& packetId) {
  std::vector<uint8_t> buffer(fileBufferSize);
  TextFile file;
  HandoffMessage message{};
  AssignTextFile(file, handoff.string(), buffer.data());
  bool complete = true;
  try {
    ResetTextFile(file);
    ReadHandoffHead(file, message);
  } catch (const ProgramEnded& ended) {
    Require(ended.code == ErrInvalidNumber, "reading the hand-off head failed with a code other than 106");
    complete = false;
  }
  if (file.fd >= 0) close(file.fd);
  packetId = message.packetId;
  return complete;
}

// What appending keeps of an old archive: it is cut at the first Ctrl-Z
// within its last 128 bytes.
std::string KeptOfOldArchive(const std::string& old) {
  size_t tailStart = old.size() > 128 ? old.size() - 128 : 0;
  size_t cut = old.find('\x1A', tailStart);
  return cut == std::string::npos ? old : old.substr(0, cut);
}

std::vector<fs::path> ArchiveFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(archives)) files.push_back(entry.path());
  return files;
}

void CheckUnchanged(bool hadOld, const fs::path& oldPath, const std::string& old) {
  std::vector<fs::path> files = ArchiveFiles();
  if (!hadOld) {
    Require(files.empty(), "a failed run left a file in the archive directory");
    return;
  }
  Require(files.size() == 1, "a failed run left another file in the archive directory");
  Require(ReadFileBytes(oldPath) == old, "a failed run changed the old archive");
}

void CheckArchived(const StowmailRun& stowmailRun, bool hadOld, const std::string& old) {
  std::vector<fs::path> files = ArchiveFiles();
  Require(files.size() == 1, "after the run the archive directory does not hold exactly the archive");
  std::string archive = ReadFileBytes(files[0]);
  std::string kept = hadOld ? KeptOfOldArchive(old) : std::string();
  Require(archive.starts_with(kept), "the old archive's content was not kept");
  std::string_view added = std::string_view(archive).substr(kept.size());
  // A new archive, or an empty one, gets the header first.
  bool header = !hadOld || old.empty();
  if (header) Require(added.starts_with("Zelvane 2.00"), "a new archive does not start with its header");
  Require(added.ends_with(equalsLine), "the archive does not end with the equals line and CR LF");

  size_t lineEnds = 0;
  for (size_t i = 0; i < added.size(); ++i) {
    if (added[i] != '\r') continue;
    Require(i + 1 < added.size() && added[i + 1] == '\n', "a CR in the block is not followed by LF");
    ++lineEnds;
  }
  size_t textLines = stowmailRun.message.lineCount > 0 ? static_cast<size_t>(stowmailRun.message.lineCount) : 0;
  size_t expected = (header ? 4 : 0) + 5 + textLines + 1;
  Require(lineEnds == expected, "the block does not have the number of lines its head asks for");

  // The only Ctrl-Z a block may hold is the status of a hand-off file that
  // ended before line 10, written as "Unknown [^Z]".
  size_t ctrlZ = static_cast<size_t>(std::count(added.begin(), added.end(), '\x1A'));
  if (stowmailRun.message.status == 0x1A) {
    Require(ctrlZ == 1 && added.find("Save type: DeLuxe\xFD Unknown [\x1A]\r\n") != std::string_view::npos,
            "the Ctrl-Z status is not written as its save type alone");
  } else {
    Require(ctrlZ == 0, "the block holds a Ctrl-Z");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = MakeScratchDirectory("handoff");
  archives = scratch / "ARCH";
  handoff = scratch / "HANDOFF.TXT";
  fs::create_directory(archives);
  std::atexit(RemoveScratch);
  SilenceStandardOutput();
  setenv("BIOS_ICA", "D2", 1);
  SetExitHandler(ThrowProgramEnded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = input.Byte();
  bool hadOld = (options & 1) != 0;
  bool fromStandardInput = (options & 2) != 0;
  bool finalBackslash = (options & 4) != 0;
  std::string old = hadOld ? std::string(input.Take(input.Byte())) : std::string();
  std::string handoffBytes(input.Rest());

  for (const fs::path& file : ArchiveFiles()) fs::remove(file);
  WriteFileBytes(handoff, handoffBytes);
  ShortString<8> packetId{};
  bool headComplete = ReadPacketId(packetId);
  // An old archive can only stand where this run will look for it.
  hadOld = hadOld && headComplete && PacketIdIsPlainName(packetId);
  fs::path oldPath = archives / (std::string(Text(packetId)) + ".ZV");
  if (hadOld) WriteFileBytes(oldPath, old);

  UseTestConsole();
  std::string program = "stowmail";
  std::string handoffArgument = fromStandardInput ? std::string() : handoff.string();
  std::string archiveArgument = archives.string() + (finalBackslash ? "\\" : "");
  char* argv[] = {program.data(), handoffArgument.data(), archiveArgument.data()};
  SetProgramArgs(3, argv);
  StowmailRun stowmailRun;
  int savedInput = -1;
  if (fromStandardInput) {
    savedInput = dup(STDIN_FILENO);
    int fd = open(handoff.c_str(), O_RDONLY);
    Require(savedInput >= 0 && fd >= 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO, "cannot put the hand-off on standard input");
    close(fd);
  }

  int code = -1;
  try {
    code = ArchiveHandedOffMessage(stowmailRun);
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  } catch (...) {
    Finding("the run ended with an exception");
  }
  CloseAfterEnd(stowmailRun);
  if (savedInput >= 0) {
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
  }

  Require(ReadFileBytes(handoff) == handoffBytes, "the hand-off file was changed");
  switch (code) {
    case 0:
      Require(headComplete, "the run archived a message whose line 17 the reader refuses");
      CheckArchived(stowmailRun, hadOld, old);
      break;
    case ErrPathNotFound:
      Require(!PacketIdIsPlainName(stowmailRun.message.packetId), "error 3 for a plain packet name");
      CheckUnchanged(hadOld, oldPath, old);
      break;
    case ErrInvalidNumber:
      Require(!headComplete, "error 106 for a head the reader accepts");
      CheckUnchanged(hadOld, oldPath, old);
      break;
    default:
      Finding("the run ended with an unexpected code");
  }
  return 0;
}
