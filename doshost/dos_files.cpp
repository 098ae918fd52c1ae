#include "doshost/dos_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "doshost/dos_paths.h"
#include "doshost/host_io.h"
#include "doshost/run_error.h"

constexpr uint8_t ctrlZ = 0x1A;
constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;
constexpr size_t appendLookBack = sizeof(TextFile::removedTail);

[[noreturn]] static void FailWithErrno(int hostErrno, const Here& where) {
  RunError(DosErrorFromErrno(hostErrno), where);
}

// The host path of a DOS name, or the failure report when it cannot be found.
static std::string HostPathOf(std::string_view name, const Here& where) {
  std::string hostPath;
  int result = ResolveDosPath(name, hostPath);
  if (result != 0) RunError(result, where);
  return hostPath;
}

// A missing file is 2 when opening it; when creating, the host says ENOENT
// only because a directory on the way is missing, and DOS calls that 3.
[[noreturn]] static void FailToOpen(int hostErrno, bool creating, const Here& where) {
  if (hostErrno == ENOENT && creating) RunError(ErrPathNotFound, where);
  FailWithErrno(hostErrno, where);
}

static int OpenOrFail(const std::string& hostPath, int flags, const Here& where) {
  int fd = HostOpen(hostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) FailToOpen(errno, (flags & O_CREAT) != 0, where);
  return fd;
}

// ---- record files

void AssignRecordFile(RecordFile& file, std::string_view name, uint16_t recordSize) {
  file = RecordFile{};
  file.name = std::string(name);
  file.recordSize = recordSize;
}

// The byte position and the size are kept here rather than asked of the host
// before every record: the file is this program's alone while it is open.
void ResetRecordFile(RecordFile& file, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  file.fd = OpenOrFail(hostPath, O_RDWR, where);
  file.replacing = false;
  struct stat st;
  if (fstat(file.fd, &st) != 0) FailWithErrno(errno, where);
  // A pipe or a device has no size and no position to count records by.
  if (!S_ISREG(st.st_mode)) RunError(ErrGeneralFailure, where);
  file.position = 0;
  file.size = st.st_size;
}

void RewriteRecordFile(RecordFile& file, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  file.fd = OpenOrFail(hostPath, O_RDWR | O_CREAT | O_TRUNC, where);
  file.replacing = false;
  file.position = 0;
  file.size = 0;
}

void ReadRecord(RecordFile& file, void* record, const Here& where) {
  uint8_t* bytes = static_cast<uint8_t*>(record);
  size_t done = 0;
  while (done < file.recordSize) {
    ssize_t got = HostRead(file.fd, bytes + done, file.recordSize - done);
    if (got < 0) FailWithErrno(errno, where);
    if (got == 0) RunError(ErrDiskRead, where);
    done += static_cast<size_t>(got);
  }
  file.position += file.recordSize;
}

void WriteRecord(RecordFile& file, const void* record, const Here& where) {
  ssize_t written = HostWrite(file.fd, record, file.recordSize);
  if (written < 0) FailWithErrno(errno, where);
  if (static_cast<size_t>(written) < file.recordSize) {
    // The part of the record that fitted on the disk is taken off again, so
    // that the file ends with its last whole record.
    HostTruncate(file.fd, file.position);
    RunError(ErrDiskWrite, where);
  }
  file.position += file.recordSize;
  if (file.position > file.size) file.size = file.position;
}

bool RecordFileAtEnd(RecordFile& file, const Here&) { return file.position >= file.size; }

// ---- safe replacement of a record file
//
// The temporary files being written are kept here as plain character arrays,
// so that the exit hook can remove them when the program ends on the way
// (a failure report or a terminating signal) without touching any storage.

constexpr int maxReplacements = 4;
static char pendingTemps[maxReplacements][PATH_MAX];

static void RemovePendingTemps() {
  for (auto& temp : pendingTemps) {
    if (temp[0] == '\0') continue;
    unlink(temp);
    temp[0] = '\0';
  }
}

static bool RememberTemp(const std::string& tempPath) {
  if (tempPath.size() >= PATH_MAX) return false;
  for (auto& temp : pendingTemps) {
    if (temp[0] != '\0') continue;
    std::memcpy(temp, tempPath.c_str(), tempPath.size() + 1);
    AddExitHook(RemovePendingTemps);
    return true;
  }
  return false;
}

static void ForgetTemp(const std::string& tempPath) {
  bool anyLeft = false;
  for (auto& temp : pendingTemps) {
    if (temp[0] != '\0' && tempPath == temp) temp[0] = '\0';
    if (temp[0] != '\0') anyLeft = true;
  }
  if (!anyLeft) RemoveExitHook(RemovePendingTemps);
}

// Removes the temporary file and ends with the failure report; the target was
// never touched.
[[noreturn]] static void AbandonReplacement(RecordFile& file, int code, const Here& where) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  unlink(file.tempPath.c_str());
  ForgetTemp(file.tempPath);
  file.replacing = false;
  RunError(code, where);
}

static std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a symbolic link finally names, so that replacing it keeps the
// link. A name that is no link is its own target.
static std::string FollowLinks(const std::string& path, const Here& where) {
  std::string target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char link[PATH_MAX];
    ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
    if (length < 0) FailWithErrno(errno, where);
    link[length] = '\0';
    if (link[0] == '/')
      target = link;
    else
      target = DirectoryOf(target) + "/" + link;
  }
  RunError(ErrPathNotFound, where);  // a loop of links
}

// A rename would replace even a file that may not be written; DOS refuses to
// rewrite such a file, so do we. Opening it for writing (without cutting it)
// asks the host exactly that question.
static void RequireWritable(const std::string& target, const Here& where) {
  int fd = HostOpen(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) FailToOpen(errno, false, where);
  HostClose(fd);
}

static std::string TempPathFor(const std::string& target, unsigned attempt) {
  std::string directory = DirectoryOf(target);
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Leave room for the suffix within the 255 bytes a name may have.
  if (base.size() > 200) base.resize(200);
  std::string name = base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
  return directory == "/" ? "/" + name : directory + "/" + name;
}

void RewriteRecordFileSafely(RecordFile& file, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  std::string target = FollowLinks(hostPath, where);

  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) RunError(ErrAccessDenied, where);
    RequireWritable(target, where);
    // A device or pipe cannot be replaced by a rename (that would put a plain
    // file where the device was): it is written in place, as it always was.
    if (!S_ISREG(old.st_mode)) {
      file.replacing = false;
      file.fd = OpenOrFail(target, O_WRONLY | O_TRUNC | O_CLOEXEC, where);
      file.position = 0;
      file.size = 0;
      return;
    }
  }

  std::string tempPath;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    tempPath = TempPathFor(target, attempt);
    fd = HostOpen(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) FailToOpen(errno, true, where);
  }
  file.fd = fd;
  file.position = 0;
  file.size = 0;
  file.replacing = true;
  file.targetPath = target;
  file.tempPath = tempPath;
  if (!RememberTemp(tempPath)) AbandonReplacement(file, ErrTooManyOpenFiles, where);

  if (exists) {
    // The owner can only be kept by a privileged user; a failure there leaves
    // the file to its writer, as any new file.
    [[maybe_unused]] int ownerKept = fchown(fd, old.st_uid, old.st_gid);
    if (fchmod(fd, old.st_mode & 07777) != 0) AbandonReplacement(file, DosErrorFromErrno(errno), where);
  }
}

// Flushes the directory, so that the rename survives a power loss. A
// directory that cannot be opened or flushed (some file systems refuse) is no
// failure: the new file is in place already.
static void FlushDirectory(const std::string& directory, const Here& where) {
  int fd = HostOpen(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int result = HostFsync(fd);
  int syncErrno = errno;
  HostClose(fd);
  if (result != 0 && syncErrno != EINVAL && syncErrno != ENOTSUP) FailWithErrno(syncErrno, where);
}

static void FinishReplacement(RecordFile& file, const Here& where) {
  if (HostFsync(file.fd) != 0) AbandonReplacement(file, DosErrorFromErrno(errno), where);
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) AbandonReplacement(file, DosErrorFromErrno(errno), where);
  if (HostRename(file.tempPath.c_str(), file.targetPath.c_str()) != 0)
    AbandonReplacement(file, DosErrorFromErrno(errno), where);
  ForgetTemp(file.tempPath);
  file.replacing = false;
  FlushDirectory(DirectoryOf(file.targetPath), where);
}

void CloseRecordFile(RecordFile& file, const Here& where) {
  if (file.replacing) {
    FinishReplacement(file, where);
    return;
  }
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) FailWithErrno(errno, where);
}

// ---- text files

void AssignTextFile(TextFile& file, std::string_view name, uint8_t* buffer) {
  file = TextFile{};
  file.name = std::string(name);
  file.buffer = buffer;
}

static void StartText(TextFile& file, bool writing, const Here& where) {
  if (file.buffer == nullptr) RunError(ErrHeapOverflow, where);
  file.fd = -1;
  file.writing = writing;
  file.ownsFd = true;
  file.position = 0;
  file.filled = 0;
  file.textEnd = 0;
  file.atEnd = false;
  file.created = false;
  file.originalSize = 0;
  file.writeStart = 0;
  file.removedTailLength = 0;
  file.hostPath.clear();
}

static void UseStandardStream(TextFile& file, int fd) {
  file.fd = fd;
  file.ownsFd = false;
}

void ResetTextFile(TextFile& file, const Here& where) {
  StartText(file, false, where);
  if (file.name.empty()) return UseStandardStream(file, STDIN_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  int fd = OpenOrFail(hostPath, O_RDONLY, where);
  // A directory opens for reading on the host; to DOS it is no file.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    HostClose(fd);
    RunError(ErrAccessDenied, where);
  }
  file.fd = fd;
  file.hostPath = hostPath;
}

void RewriteTextFile(TextFile& file, const Here& where) {
  StartText(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  struct stat st;
  bool existed = stat(hostPath.c_str(), &st) == 0;
  // Known before the file is touched, so that RestoreTextFile never removes
  // a file that was there before the run (an existing one is only emptied).
  file.hostPath = hostPath;
  file.created = !existed;
  file.fd = OpenOrFail(hostPath, O_WRONLY | O_CREAT | O_TRUNC, where);
}

void CreateNewTextFile(TextFile& file, const Here& where) {
  StartText(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  file.hostPath = hostPath;
  file.created = true;
  int fd = HostOpen(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // There, but refused by the file test: on a read-only file system that
    // is the write protection, otherwise the file's own.
    struct statvfs fileSystem;
    bool readOnly = statvfs(hostPath.c_str(), &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0;
    RunError(readOnly ? ErrWriteProtected : ErrAccessDenied, where);
  }
  if (fd < 0) FailToOpen(errno, true, where);
  file.fd = fd;
}

// Reads whole the last bytes of the file, from offset on, into tail.
static size_t ReadTail(int fd, off_t offset, uint8_t* tail, size_t length, const Here& where) {
  if (HostSeek(fd, offset, SEEK_SET) < 0) FailWithErrno(errno, where);
  size_t done = 0;
  while (done < length) {
    ssize_t got = HostRead(fd, tail + done, length - done);
    if (got < 0) FailWithErrno(errno, where);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void AppendTextFile(TextFile& file, const Here& where) {
  StartText(file, true, where);
  if (file.name.empty()) return UseStandardStream(file, STDOUT_FILENO);
  std::string hostPath = HostPathOf(file.name, where);
  file.hostPath = hostPath;
  int fd = OpenOrFail(hostPath, O_RDWR, where);
  struct stat st;
  if (fstat(fd, &st) != 0) FailWithErrno(errno, where);
  // What the file was, stored before anything changes it (RestoreTextFile
  // may run from a signal at any moment from here on).
  file.originalSize = st.st_size;
  file.writeStart = st.st_size;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.fd = fd;

  size_t tailLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(appendLookBack)));
  off_t tailStart = st.st_size - static_cast<off_t>(tailLength);
  uint8_t tail[appendLookBack];
  tailLength = ReadTail(fd, tailStart, tail, tailLength, where);
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, tailLength));
  if (cut != nullptr) {
    size_t keep = static_cast<size_t>(cut - tail);
    // The removed bytes are stored before their length, and both before the
    // cut: whenever RestoreTextFile runs, it finds the tail it has to put back.
    std::memcpy(file.removedTail, cut, tailLength - keep);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.removedTailLength = tailLength - keep;
    file.writeStart = tailStart + static_cast<off_t>(keep);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (HostTruncate(fd, file.writeStart) != 0) FailWithErrno(errno, where);
  }
  if (HostSeek(fd, file.writeStart, SEEK_SET) < 0) FailWithErrno(errno, where);
}

// ---- reading

// Fills the buffer from the file. A Ctrl-Z is looked for once per fill, so
// that the line scans need only look for CR: textEnd is where the text of
// this fill stops.
static void FillTextBuffer(TextFile& file, const Here& where) {
  ssize_t got = HostRead(file.fd, file.buffer, fileBufferSize);
  if (got < 0) FailWithErrno(errno, where);
  file.position = 0;
  file.filled = static_cast<size_t>(got);
  const void* stop = std::memchr(file.buffer, ctrlZ, file.filled);
  file.textEnd = stop != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(stop) - file.buffer) : file.filled;
}

// Makes sure a byte is in the buffer unless the text has ended.
static bool HaveByte(TextFile& file, const Here& where) {
  if (file.atEnd) return false;
  if (file.position >= file.filled) FillTextBuffer(file, where);
  if (file.position >= file.textEnd) {
    // The physical end, or a Ctrl-Z, which stays: the text ends there for good.
    file.atEnd = true;
    return false;
  }
  return true;
}

bool TextFileAtEnd(TextFile& file, const Here& where) { return !HaveByte(file, where); }

int PeekTextByte(TextFile& file, const Here& where) {
  if (!HaveByte(file, where)) return -1;
  return file.buffer[file.position];
}

int ReadTextByte(TextFile& file, const Here& where) {
  if (!HaveByte(file, where)) return -1;
  return file.buffer[file.position++];
}

// The ordinary bytes of the current line in the buffer, from the position up
// to a CR or the end of this fill's text.
static size_t LineRun(const TextFile& file) {
  const uint8_t* bytes = file.buffer + file.position;
  size_t count = file.textEnd - file.position;
  const void* lineEnd = std::memchr(bytes, carriageReturn, count);
  return lineEnd != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - bytes) : count;
}

// After a line's run: its CR, and an LF right after the CR (which may come
// with the next fill).
static void SkipLineEnd(TextFile& file, const Here& where) {
  if (!HaveByte(file, where) || file.buffer[file.position] != carriageReturn) return;
  ++file.position;
  if (HaveByte(file, where) && file.buffer[file.position] == lineFeed) ++file.position;
}

// Only CR ends a line. An LF is part of the line end only right after a CR;
// anywhere else it is an ordinary character of the text. The line is taken
// in runs, so a long message costs a scan of the buffer, not a call a byte.
size_t ReadTextLine(TextFile& file, uint8_t* text, size_t maxLength, const Here& where) {
  size_t length = 0;
  while (HaveByte(file, where)) {
    size_t run = LineRun(file);
    size_t take = std::min(run, maxLength - length);
    if (take > 0) std::memcpy(text + length, file.buffer + file.position, take);
    length += take;
    file.position += run;
    if (file.position < file.textEnd) break;  // a CR ends the run
  }
  SkipLineEnd(file, where);
  return length;
}

void SkipTextLine(TextFile& file, const Here& where) { ReadTextLine(file, nullptr, 0, where); }

// ---- writing

static void FlushTextBuffer(TextFile& file, const Here& where) {
  if (file.filled == 0) return;
  ssize_t written = HostWrite(file.fd, file.buffer, file.filled);
  if (written < 0) FailWithErrno(errno, where);
  if (static_cast<size_t>(written) < file.filled) RunError(ErrDiskWrite, where);
  file.filled = 0;
}

void WriteTextBytes(TextFile& file, const void* bytes, size_t count, const Here& where) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    size_t room = fileBufferSize - file.filled;
    size_t n = std::min(room, count);
    std::memcpy(file.buffer + file.filled, from, n);
    file.filled += n;
    from += n;
    count -= n;
    if (file.filled == fileBufferSize) FlushTextBuffer(file, where);
  }
}

void WriteTextLineEnd(TextFile& file, const Here& where) {
  static const uint8_t lineEnd[2] = {carriageReturn, lineFeed};
  WriteTextBytes(file, lineEnd, sizeof lineEnd, where);
}

// ---- copying

// One line, the runs going from the one buffer straight into the other.
static void CopyTextLine(TextFile& from, TextFile& to, size_t maxLength, const Here& where) {
  size_t left = maxLength;
  while (HaveByte(from, where)) {
    size_t run = LineRun(from);
    size_t take = std::min(run, left);
    if (take > 0) WriteTextBytes(to, from.buffer + from.position, take, where);
    left -= take;
    from.position += run;
    if (from.position < from.textEnd) break;  // a CR ends the run
  }
  SkipLineEnd(from, where);
  WriteTextLineEnd(to, where);
}

// The buffered lines from the position on that come out as they stand: each
// no longer than maxLength and ended by CR LF within this fill. Returns
// their length in bytes; count is lowered by their number.
static size_t WholeLinesSpan(const TextFile& file, size_t maxLength, long& count) {
  const uint8_t* start = file.buffer + file.position;
  const uint8_t* end = file.buffer + file.textEnd;
  const uint8_t* at = start;
  while (count > 0) {
    auto lineEnd = static_cast<const uint8_t*>(std::memchr(at, carriageReturn, static_cast<size_t>(end - at)));
    if (lineEnd == nullptr || static_cast<size_t>(lineEnd - at) > maxLength) break;
    if (lineEnd + 1 >= end || lineEnd[1] != lineFeed) break;
    at = lineEnd + 2;
    --count;
  }
  return static_cast<size_t>(at - start);
}

// Most lines are copied as a span of many, which is what the line by line
// copy gives for them; the others (cut, ended by a CR alone, across a fill)
// go line by line.
void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where) {
  while (lineCount > 0) {
    size_t span = HaveByte(from, where) ? WholeLinesSpan(from, maxLength, lineCount) : 0;
    if (span > 0) {
      WriteTextBytes(to, from.buffer + from.position, span, where);
      from.position += span;
    } else {
      CopyTextLine(from, to, maxLength, where);
      --lineCount;
    }
  }
}

void CloseTextFile(TextFile& file, const Here& where) {
  if (file.writing) {
    FlushTextBuffer(file, where);
    // Standard output, a device or a pipe has nothing to flush to a disk.
    if (file.ownsFd && HostFsync(file.fd) != 0 && errno != EINVAL && errno != EROFS) FailWithErrno(errno, where);
  }
  if (file.ownsFd && HostClose(file.fd) != 0) FailWithErrno(errno, where);
  file.fd = -1;
}

// Only calls that are async-signal-safe, and only the stored path: this may
// run in a signal handler while the file is half written.
void RestoreTextFile(const TextFile& file) {
  if (!file.writing || !file.ownsFd || file.fd < 0 || file.hostPath.empty()) return;
  const char* path = file.hostPath.c_str();
  if (file.created) {
    unlink(path);
    return;
  }
  // The cut position follows from the size and the removed tail alone, so a
  // restore that interrupts AppendTextFile itself is right at every step.
  size_t tailLength = file.removedTailLength;
  off_t cutAt = file.originalSize - static_cast<off_t>(tailLength);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, cutAt) == 0) {
    size_t done = 0;
    while (done < tailLength) {
      ssize_t written = pwrite(fd, file.removedTail + done, tailLength - done, cutAt + static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
  }
  fsync(fd);
  close(fd);
}

bool HostFileOpensReadWrite(std::string_view name) {
  if (name.empty()) return false;
  std::string hostPath;
  if (ResolveDosPath(name, hostPath) != 0) return false;
  // Not blocking: a named pipe without a writer is no file to wait for.
  int fd = HostOpen(hostPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  return HostClose(fd) == 0;
}
