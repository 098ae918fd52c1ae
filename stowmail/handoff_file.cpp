#include "stowmail/handoff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "doshost/calls/host_io.h"
#include "conkit/console.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/unnamed_file.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/program_end.h"

// A hand-off through a pipe or a FIFO up to this size is held in memory;
// the rest of a longer one goes into an unnamed file.
constexpr size_t heldInMemory = 1 << 20;

static std::string ShownHandoff(const TextFile& file) {
  return file.hostPath.empty() ? "standard input" : file.hostPath;
}

// In a directory others can write, a hand-off is taken only from the user
// or the directory's owner: anybody else's file or FIFO under its name
// would be archived as the user's own message.
static bool HandoffMayBeTaken(const struct stat& dir, const struct stat& file) {
  return !DirectoryIsShared(dir) || file.st_uid == geteuid() || file.st_uid == dir.st_uid;
}

// Waits until the hand-off has bytes or its end. A FIFO opened before its
// writer reads as empty, but is readable or hung up only once a writer has
// come: so it waits for the writer, as a pipe's reader does. Ctrl-Break
// meanwhile is answered as at any console operation: the run ends. A wait
// on another program needs every ending signal taken at once.
static void WaitReadable(const TextFile& file, const Here& where) {
  StopDeferringEndingSignals();
  for (;;) {
    if (HostPollIn(file.fd, -1) > 0) return;
    if (errno != EINTR) ReportFailure(CallFailed("poll", errno, ShownHandoff(file), where));
    if (breakRequested) ConsoleKeyWaiting();
  }
}

// The unnamed file a long hand-off is kept in, in TMPDIR or /tmp; a
// file system without unnamed files gets a name that goes at once.
static UniqueFd OpenSpill(const Here& where) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  const std::string shown = dir + " (the copy of the hand-off)";
  UniqueFd dirFd;
  HostFailure failure = OpenDirectoryPath(dir, dirFd, where);
  if (failure.Failed()) ReportFailure(failure);
  UniqueFd fd;
  failure = OpenUnnamedFile(dirFd.Get(), 0600, "open", shown, fd, where);
  if (failure.Failed()) ReportFailure(failure);
  if (fd.IsOpen()) return fd;
  std::string name = "stowmail-" + std::to_string(getpid()) + ".handoff";
  fd.Reset(HostOpenAt(dirFd.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) ReportFailure(CallFailed("open", errno, shown, where));
  HostUnlinkAt(dirFd.Get(), name.c_str());
  return fd;
}

static void WriteSpill(int fd, const char* bytes, size_t count, const Here& where) {
  ssize_t written = HostWrite(fd, bytes, count);
  if (written < 0) ReportFailure(CallFailed("write", errno, "the copy of the hand-off", where));
  if (static_cast<size_t>(written) < count)
    ReportFailure(CallFailed("write", ENOSPC, "the copy of the hand-off", where));
}

// Takes all of a hand-off that comes through a pipe or a FIFO now, before
// the archive is locked: a writer that stalls then holds back only this
// run, never the others waiting for the archive.
static void HoldWholeText(TextFile& file, const Here& where) {
  std::string held;
  UniqueFd spill;
  std::vector<char> piece(64 * 1024);
  uint64_t total = 0;
  for (;;) {
    WaitReadable(file, where);
    ssize_t got = HostRead(file.fd, piece.data(), piece.size());
    if (got < 0) ReportFailure(CallFailed("read", errno, ShownHandoff(file), where));
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > file.readLimit) ReportFailure(BeyondReadLimit(file, where));
    size_t count = static_cast<size_t>(got);
    if (!spill.IsOpen() && held.size() + count <= heldInMemory) {
      held.append(piece.data(), count);
      continue;
    }
    if (!spill.IsOpen()) {
      spill = OpenSpill(where);
      WriteSpill(spill.Get(), held.data(), held.size(), where);
      held = std::string();
    }
    WriteSpill(spill.Get(), piece.data(), count, where);
  }
  if (file.ownsFd) HostClose(file.fd);
  if (spill.IsOpen()) {
    if (HostSeek(spill.Get(), 0, SEEK_SET) != 0)
      ReportFailure(CallFailed("seek", errno, "the copy of the hand-off", where));
    file.fd = spill.Release();
    file.ownsFd = true;
    return;
  }
  file.fd = -1;
  file.ownsFd = false;
  file.held = std::move(held);
  file.fromHeld = true;
}

size_t OpenHandoffFile(TextFile& file, const Here& where) {
  file.readLimit = maxHandoffBytes;  // a FIFO is taken too
  TextFileLook look;
  ResetTextFile(file, look, where);
  struct stat st = look.file;  // taken of the opened descriptor
  if (file.name.empty()) {
    if (HostFstat(file.fd, &st) != 0) ReportFailure(CallFailed("fstat", errno, ShownHandoff(file), where));
  } else if (!HandoffMayBeTaken(look.directory, look.file)) {
    ReportFailure(Refused(
        ErrAccessDenied, file.hostPath,
        "belongs to another user (uid " + std::to_string(look.file.st_uid) + ") in a directory others can write",
        where));
  }
  // A regular file cannot stall: it is read as the block is written.
  if (S_ISREG(st.st_mode)) return static_cast<size_t>(st.st_size);
  HoldWholeText(file, where);
  return TextFileSize(file);
}

uint8_t ReadHandoffStatus(TextFile& file) {
  // Tested first because the read below gives 0 for an empty line as well, and the two cases need
  // different answers.
  if (TextFileAtEnd(file)) return endOfTextStatus;
  uint8_t status = ' ';
  if (ReadTextLine(file, &status, 1) == 0) return ' ';
  return status;
}

static int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int16_t ReadHandoffLineCount(TextFile& file) {
  int c = PeekTextByte(file);
  while (c >= 0 && c <= 32) {
    ReadTextByte(file);
    c = PeekTextByte(file);
  }
  if (c < 0) return 0;

  // The run is taken whole, then judged. Arithmetic on 16 unsigned bits
  // keeps exactly the low 16 bits of any value, however long the run.
  uint16_t value = 0;
  bool negative = false;
  bool hexadecimal = false;
  bool valid = true;
  int digits = 0;
  int position = 0;
  std::string run;  // its start, for the words of a failure
  while (c > 32) {
    ReadTextByte(file);
    if (run.size() < 20) run.push_back(static_cast<char>(c));
    int digit = hexadecimal ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // A sign counts only as the first character and "$" only before any digit, so "-$10" gives -16
    // while "$-10" is refused.
    if (position == 0 && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (digits == 0 && !hexadecimal && c == '$') {
      hexadecimal = true;
    } else if (digit >= 0) {
      // The cast drops the overflow at each digit: "65537" goes from 6553 to 65537, kept as 1.
      value = static_cast<uint16_t>(value * (hexadecimal ? 16u : 10u) + static_cast<unsigned>(digit));
      ++digits;
    } else {
      valid = false;
    }
    ++position;
    c = PeekTextByte(file);
  }
  // The digit count catches a lone "-" or "$", which breaks no rule inside the loop.
  if (!valid || digits == 0) {
    bool cut = static_cast<size_t>(position) > run.size();
    std::string found = "line 17 holds \"" + PrintableWord(run) + (cut ? "...\"" : "\"") + ", not a number of lines";
    ReportFailure(Refused(ErrInvalidNumber, file.name.empty() ? "standard input" : file.name, found));
  }
  // The loop only peeked at the byte that ended the run, so the line end is still unread here.
  SkipTextLine(file);
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

void ReadHandoffHead(TextFile& file, HandoffMessage& message) {
  SkipTextLine(file);  // 1
  ReadHandoffText(file, message.sourceName);
  SkipTextLine(file);  // 3
  ReadHandoffText(file, message.sourceDetail);
  SkipTextLine(file);  // 5
  SkipTextLine(file);  // 6
  ReadHandoffText(file, message.packetId);
  ReadHandoffText(file, message.conferenceNumber);
  ReadHandoffText(file, message.messageNumber);
  message.status = ReadHandoffStatus(file);
  ReadHandoffText(file, message.postedDate);
  ReadHandoffText(file, message.postedTime);
  ReadHandoffText(file, message.toUser);
  ReadHandoffText(file, message.fromUser);
  ReadHandoffText(file, message.subjectLine);
  ReadHandoffText(file, message.referNumber);
  message.lineCount = ReadHandoffLineCount(file);
}
