#include "doshost/files/text_file.h"

#include "doshost/text/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/safe_open.h"
#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"

void AssignTextFile(TextFile& file, std::string_view name, uint8_t* buffer, size_t bufferSize) {
  file = TextFile{};
  file.name = std::string(name);
  file.buffer = buffer;
  file.bufferSize = bufferSize;
}

// The file as the user knows it, for the words of a failure.
static std::string ShownName(const TextFile& file) {
  if (!file.hostPath.empty()) return file.hostPath;
  if (file.name.empty()) return file.writing ? "standard output" : "standard input";
  return file.name;
}

static HostFailure CallFailedOnText(const TextFile& file, const char* call, int hostErrno, const Here& where) {
  return CallFailed(call, hostErrno, ShownName(file), where);
}

HostFailure BeyondReadLimit(const TextFile& file, const Here& where) {
  std::string found =
      "goes on beyond the largest a hand-off can be (" + std::to_string(file.readLimit) + " bytes); refused";
  return Refused(ErrDiskRead, ShownName(file), found, where);
}

void StartTextFile(TextFile& file, bool writing, const Here& where) {
  if (file.buffer == nullptr) ReportFailure(Refused(ErrHeapOverflow, "", "no storage for a file buffer", where));
  file.fd = -1;
  file.writing = writing;
  file.ownsFd = true;
  file.position = 0;
  file.filled = 0;
  file.textEnd = 0;
  file.atEnd = false;
  file.created = false;
  file.hostPath.clear();
  file.bytesRead = 0;
  file.fromHeld = false;
  file.held.clear();
  file.heldAt = 0;
}

static void UseStandardStream(TextFile& file, int fd) {
  file.fd = fd;
  file.ownsFd = false;
}

void ResetTextFile(TextFile& file, TextFileLook& look, const Here& where) {
  StartTextFile(file, false, where);
  look = TextFileLook{};
  if (file.name.empty()) return UseStandardStream(file, STDIN_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  OpenRequest request;
  request.access = O_RDONLY;
  request.fifoAllowed = file.readLimit > 0;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened, where);
  if (failure.Failed()) ReportFailure(OpeningFailed(failure, false));
  file.fd = opened.fd.Release();
  file.hostPath = hostPath;
  look.file = opened.file;
  look.directory = opened.directory;
}

void ResetTextFile(TextFile& file, const Here& where) {
  TextFileLook look;
  ResetTextFile(file, look, where);
}

void RewriteTextFile(TextFile& file, const Here& where) {
  StartTextFile(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  OpenRequest request;
  request.access = O_WRONLY;
  request.create = true;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened, where);
  if (failure.Failed()) ReportFailure(OpeningFailed(failure, true));
  // Known before the file is touched, so that a restore never removes a
  // file that was there before the run (an existing one is only emptied).
  file.hostPath = hostPath;
  file.created = opened.created;
  file.fd = opened.fd.Release();
  if (HostTruncate(file.fd, 0) != 0) ReportFailure(CallFailedOnText(file, "truncate", errno, where));
}

// ---- reading

// Fills the buffer from the file. A Ctrl-Z is looked for once per fill, so
// that the line scans need only look for CR: textEnd is where the text of
// this fill stops.
static void FillTextBuffer(TextFile& file, const Here& where) {
  size_t want = file.bufferSize;
  if (file.readLimit > 0) {
    // One byte beyond the bound tells a stream that goes on from one that
    // ends exactly there.
    if (file.bytesRead > file.readLimit) ReportFailure(BeyondReadLimit(file, where));
    want = static_cast<size_t>(std::min<uint64_t>(want, file.readLimit + 1 - file.bytesRead));
  }
  ssize_t got = 0;
  if (file.fromHeld) {
    got = static_cast<ssize_t>(std::min(want, file.held.size() - file.heldAt));
    std::memcpy(file.buffer, file.held.data() + file.heldAt, static_cast<size_t>(got));
    file.heldAt += static_cast<size_t>(got);
  } else {
    got = HostRead(file.fd, file.buffer, want);
  }
  if (got < 0) ReportFailure(CallFailedOnText(file, "read", errno, where));
  file.bytesRead += static_cast<uint64_t>(got);
  if (file.readLimit > 0 && file.bytesRead > file.readLimit) {
    ReportFailure(BeyondReadLimit(file, where));
  }
  file.position = 0;
  file.filled = static_cast<size_t>(got);
  const void* stop = std::memchr(file.buffer, ctrlZ, file.filled);
  file.textEnd = stop != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(stop) - file.buffer) : file.filled;
}

// Makes sure a byte is in the buffer unless the text has ended.
bool HaveTextByte(TextFile& file, const Here& where) {
  if (file.atEnd) return false;
  if (file.position >= file.filled) FillTextBuffer(file, where);
  if (file.position >= file.textEnd) {
    // The physical end, or a Ctrl-Z, which stays: the text ends there for good.
    file.atEnd = true;
    return false;
  }
  return true;
}

bool TextFileAtEnd(TextFile& file, const Here& where) { return !HaveTextByte(file, where); }

int PeekTextByte(TextFile& file, const Here& where) {
  if (!HaveTextByte(file, where)) return -1;
  return file.buffer[file.position];
}

int ReadTextByte(TextFile& file, const Here& where) {
  if (!HaveTextByte(file, where)) return -1;
  return file.buffer[file.position++];
}

// The ordinary bytes of the current line in the buffer, from the position up
// to a CR or the end of this fill's text.
size_t TextLineRun(const TextFile& file) {
  const uint8_t* bytes = file.buffer + file.position;
  size_t count = file.textEnd - file.position;
  const void* lineEnd = std::memchr(bytes, carriageReturn, count);
  return lineEnd != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - bytes) : count;
}

// After a line's run: its CR, and an LF right after the CR (which may come
// with the next fill).
void SkipTextLineEnd(TextFile& file, const Here& where) {
  if (!HaveTextByte(file, where) || file.buffer[file.position] != carriageReturn) return;
  ++file.position;
  if (HaveTextByte(file, where) && file.buffer[file.position] == lineFeed) ++file.position;
}

// Only CR ends a line. An LF is part of the line end only right after a CR;
// anywhere else it is an ordinary character of the text. The line is taken
// in runs, so a long message costs a scan of the buffer, not a call a byte.
size_t ReadTextLine(TextFile& file, uint8_t* text, size_t maxLength, const Here& where) {
  size_t length = 0;
  while (HaveTextByte(file, where)) {
    size_t run = TextLineRun(file);
    size_t take = std::min(run, maxLength - length);
    if (take > 0) std::memcpy(text + length, file.buffer + file.position, take);
    length += take;
    file.position += run;
    if (file.position < file.textEnd) break;  // a CR ends the run
  }
  SkipTextLineEnd(file, where);
  return length;
}

void SkipTextLine(TextFile& file, const Here& where) { ReadTextLine(file, nullptr, 0, where); }

// ---- writing

void FlushTextFileBuffer(TextFile& file, const Here& where) {
  if (file.filled == 0) return;
  ssize_t written = HostWrite(file.fd, file.buffer, file.filled);
  if (written < 0) ReportFailure(CallFailedOnText(file, "write", errno, where));
  if (static_cast<size_t>(written) < file.filled) ReportFailure(CallFailedOnText(file, "write", ENOSPC, where));
  file.filled = 0;
}

void WriteTextBytes(TextFile& file, const void* bytes, size_t count, const Here& where) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    size_t room = file.bufferSize - file.filled;
    size_t n = std::min(room, count);
    std::memcpy(file.buffer + file.filled, from, n);
    file.filled += n;
    from += n;
    count -= n;
    if (file.filled == file.bufferSize) FlushTextFileBuffer(file, where);
  }
}

size_t TextFileSize(const TextFile& file) {
  if (file.fromHeld) return file.held.size();
  struct stat st;
  if (file.fd < 0 || HostFstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<size_t>(st.st_size);
}

void WriteTextLineEnd(TextFile& file, const Here& where) {
  static const uint8_t lineEnd[2] = {carriageReturn, lineFeed};
  WriteTextBytes(file, lineEnd, sizeof lineEnd, where);
}

void CloseTextFile(TextFile& file, const Here& where) {
  if (file.writing) {
    FlushTextFileBuffer(file, where);
    // Standard output, a device or a pipe has nothing to flush to a disk.
    if (file.ownsFd && HostFsync(file.fd) != 0 && errno != EINVAL && errno != EROFS)
      ReportFailure(CallFailedOnText(file, "fsync", errno, where));
  }
  int fd = file.fd;
  file.fd = -1;
  if (file.ownsFd && HostClose(fd) != 0) ReportFailure(CallFailedOnText(file, "close", errno, where));
}

void RestoreTextFile(const TextFile& file) {
  if (!file.writing || !file.ownsFd || file.fd < 0 || !file.created || file.hostPath.empty()) return;
  struct stat own;
  struct stat named;
  if (HostFstat(file.fd, &own) == 0 && HostStat(file.hostPath.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
      own.st_ino == named.st_ino)
    HostUnlink(file.hostPath.c_str());
}
