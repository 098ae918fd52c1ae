#include "doshost/files/hard_link_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/list_mode.h"
#include "doshost/files/replace_by_rename.h"
#include "doshost/files/stale_temporaries.h"
#include "doshost/files/safe_open.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/text/fnv1a.h"

// The copy is the new list's own file, named ZV2.CFG.undo, with the old
// bytes and a trailer of 32 bytes after the new ones, so that making it
// writes no more than the old bytes:
//   the new bytes, the old bytes, then
//   0  "ZVUNDO2\n"
//   8  length of the old bytes, 16 length of the new ones (little-endian, 8 bytes each)
//  24  FNV-1a of the old bytes, 28 of trailer bytes 0 to 27
// The new bytes need no sum of their own: they were flushed before the
// copy got its name, and a copy whose new bytes differed from the list's
// would only leave the list alone.
constexpr char undoMagic[8] = {'Z', 'V', 'U', 'N', 'D', 'O', '2', '\n'};
constexpr size_t undoTrailerSize = 32;
constexpr std::string_view earlierUndoMagic = "ZVUNDO1\n";

std::string UndoNameOf(const std::string& name) { return name + ".undo"; }

static void PutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint64_t GetLe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// What goes after the new bytes: the old ones and the trailer.
static std::string CopyTail(const std::string& old, uint64_t freshSize) {
  uint8_t trailer[undoTrailerSize];
  std::memcpy(trailer, undoMagic, sizeof undoMagic);
  PutLe(trailer + 8, old.size(), 8);
  PutLe(trailer + 16, freshSize, 8);
  PutLe(trailer + 24, Fnv1a(old), 4);
  PutLe(trailer + 28, Fnv1a(std::string_view(reinterpret_cast<const char*>(trailer), 28)), 4);
  return old + std::string(reinterpret_cast<const char*>(trailer), undoTrailerSize);
}

// The old and the new bytes of a copy that is whole; false for one that a
// crash cut short (or anything else under its name).
static bool ReadCopyBytes(std::string_view bytes, std::string_view& old, std::string_view& fresh) {
  if (bytes.size() < undoTrailerSize) return false;
  std::string_view trailerBytes = bytes.substr(bytes.size() - undoTrailerSize);
  const uint8_t* trailer = reinterpret_cast<const uint8_t*>(trailerBytes.data());
  if (std::memcmp(trailer, undoMagic, sizeof undoMagic) != 0) return false;
  if (GetLe(trailer + 28, 4) != Fnv1a(trailerBytes.substr(0, 28))) return false;
  uint64_t oldSize = GetLe(trailer + 8, 8), freshSize = GetLe(trailer + 16, 8);
  uint64_t room = bytes.size() - undoTrailerSize;
  if (oldSize > room || freshSize != room - oldSize) return false;
  fresh = bytes.substr(0, freshSize);
  old = bytes.substr(freshSize, oldSize);
  return GetLe(trailer + 24, 4) == Fnv1a(old);
}

bool IsOldNewOrBetween(std::string_view list, std::string_view old, std::string_view fresh) {
  if (list.size() < std::min(old.size(), fresh.size()) || list.size() > std::max(old.size(), fresh.size()))
    return false;
  for (size_t i = 0; i < list.size(); ++i) {
    char byte = list[i];
    bool fits = byte == '\0' || (i < old.size() && byte == old[i]) || (i < fresh.size() && byte == fresh[i]);
    if (!fits) return false;
  }
  return true;
}

// The copy that a failure or an ending signal puts back from, in plain
// storage for the exit hook.
struct PendingUndo {
  int undoFd = -1;
  int targetFd = -1;
  int dirFd = -1;
  off_t oldAt = 0;  // where the old bytes begin in the copy
  off_t oldSize = 0;
  bool modeNarrowed = false;
  mode_t oldMode = 0;
  char undoName[NAME_MAX + 1] = {};
};
static PendingUndo pendingUndo;

// The old bytes from the copy into the file, flushed, and then the copy goes.
// Async-signal-safe; when any step fails the copy stays for the next run.
static void PutBackFromCopy(void* pending) {
  PendingUndo& undo = *static_cast<PendingUndo*>(pending);
  if (undo.undoFd < 0) return;
  static uint8_t block[65536];
  for (off_t at = 0; at < undo.oldSize;) {
    size_t want = static_cast<size_t>(std::min<off_t>(undo.oldSize - at, sizeof block));
    if (HostPread(undo.undoFd, block, want, undo.oldAt + at) != static_cast<ssize_t>(want)) return;
    if (HostPwrite(undo.targetFd, block, want, at) != static_cast<ssize_t>(want)) return;
    at += static_cast<off_t>(want);
  }
  if (HostTruncate(undo.targetFd, undo.oldSize) != 0) return;
  if (undo.modeNarrowed && HostFchmod(undo.targetFd, undo.oldMode) != 0) return;
  if (HostFsync(undo.targetFd) != 0) return;
  HostUnlinkAt(undo.dirFd, undo.undoName);
  HostFsync(undo.dirFd);
  undo.undoFd = -1;
}

static void ForgetCopy() {
  RemoveExitHook(PutBackFromCopy, &pendingUndo);
  int fd = pendingUndo.undoFd;
  pendingUndo = PendingUndo{};
  if (fd >= 0) HostClose(fd);
}

// The new list, file.size bytes from file.fd, into replacement.originalFd.
static HostFailure Rewrite(const RecordFile& file, const Replacement& replacement, const Here& where) {
  static uint8_t block[65536];
  for (off_t at = 0; at < file.size;) {
    size_t want = static_cast<size_t>(std::min<off_t>(file.size - at, sizeof block));
    ssize_t got = HostPread(file.fd, block, want, at);
    if (got < 0) return CallFailed("read", errno, replacement.targetPath, where);
    if (static_cast<size_t>(got) < want) return HostFailure{ErrDiskRead, 0, "read", replacement.targetPath, {}, where};
    ssize_t written = HostPwrite(replacement.originalFd, block, want, at);
    if (written < 0) return CallFailed("write", errno, replacement.targetPath, where);
    if (static_cast<size_t>(written) < want)
      return HostFailure{ErrDiskWrite, ENOSPC, "write", replacement.targetPath, {}, where};
    at += static_cast<off_t>(want);
  }
  if (HostTruncate(replacement.originalFd, file.size) != 0)
    return CallFailed("truncate", errno, replacement.targetPath, where);
  if (HostFsync(replacement.originalFd) != 0) return CallFailed("fsync", errno, replacement.targetPath, where);
  return NoFailure();
}

// The old bytes through a descriptor of their own (the file's may only write).
static HostFailure ReadOld(const Replacement& replacement, const struct stat& st, std::string& old, const Here& where) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", replacement.originalFd);
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return CallFailed("open", errno, replacement.targetPath, where);
  old.resize(static_cast<size_t>(st.st_size));
  ssize_t got = HostPread(reader.Get(), old.data(), old.size(), 0);
  if (got < 0) return CallFailed("read", errno, replacement.targetPath, where);
  if (static_cast<size_t>(got) != old.size())
    return HostFailure{ErrDiskRead, 0, "read", replacement.targetPath, {}, where};
  return NoFailure();
}

static HostFailure MakeCopy(RecordFile& file, Replacement& replacement, const struct stat& st, const std::string& tail,
                            const std::string& undoName, const std::string& undoPath, const Here& where);
static HostFailure RewriteUnderCopy(const RecordFile& file, const Replacement& replacement, const struct stat& st,
                                    const std::string& undoPath, const Here& where);

HostFailure CopyIntoEveryName(RecordFile& file, Replacement& replacement, const Here& where) {
  struct stat st;
  if (HostFstat(replacement.originalFd, &st) != 0) return CallFailed("stat", errno, replacement.targetPath, where);
  std::string old;
  HostFailure failure = ReadOld(replacement, st, old, where);
  if (failure.Failed()) return failure;

  std::string undoName = UndoNameOf(replacement.targetName);
  if (undoName.size() > NAME_MAX) return CallFailed("create", ENAMETOOLONG, replacement.targetPath, where);
  std::string undoPath = DirectoryOf(replacement.targetPath) + "/" + undoName;
  failure = MakeCopy(file, replacement, st, CopyTail(old, static_cast<uint64_t>(file.size)), undoName, undoPath, where);
  if (failure.Failed()) return failure;
  return RewriteUnderCopy(file, replacement, st, undoPath, where);
}

// The copy on the disk, flushed with its name, and its hook in place: the
// old bytes and the trailer after the new list in its own file, which is
// private while it is the copy and takes the copy's name (a named new file
// gives its own name up then). From the copy's name to its hook no ending
// signal comes in: one that arrives meanwhile meets the hook, which takes
// the copy away again.
static HostFailure MakeCopy(RecordFile& file, Replacement& replacement, const struct stat& st, const std::string& tail,
                            const std::string& undoName, const std::string& undoPath, const Here& where) {
  ScopedSignalBlock held;
  ssize_t written = HostPwrite(file.fd, tail.data(), tail.size(), file.size);
  if (written < 0 || static_cast<size_t>(written) < tail.size()) {
    int writeErrno = written < 0 ? errno : ENOSPC;
    return CallFailed("write", writeErrno, undoPath, where);
  }
  if (HostFchmod(file.fd, 0600) != 0) return CallFailed("chmod", errno, undoPath, where);
  if (HostFsync(file.fd) != 0) return CallFailed("fsync", errno, undoPath, where);
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd);
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return CallFailed("open", errno, undoPath, where);
  if (HostLinkOpenFile(file.fd, replacement.dirFd, undoName.c_str()) != 0)
    return CallFailed("link", errno, undoPath, where);
  RemoveTemporary(replacement);
  if (HostFsync(replacement.dirFd) != 0) {
    int flushErrno = errno;
    HostUnlinkAt(replacement.dirFd, undoName.c_str());
    return CallFailed("fsync", flushErrno, undoPath, where);
  }
  pendingUndo.undoFd = reader.Release();
  pendingUndo.targetFd = replacement.originalFd;
  pendingUndo.dirFd = replacement.dirFd;
  pendingUndo.oldAt = file.size;
  pendingUndo.oldSize = st.st_size;
  std::memcpy(pendingUndo.undoName, undoName.c_str(), undoName.size() + 1);
  AddExitHook(PutBackFromCopy, &pendingUndo);
  return NoFailure();
}

// The mode narrowed and the rewrite, with the copy on the disk and its hook
// in place: the new list is never readable with a wider mode than it may
// have.
static HostFailure RewriteUnderCopy(const RecordFile& file, const Replacement& replacement, const struct stat& st,
                                    const std::string& undoPath, const Here& where) {
  HostFailure failure = NoFailure();
  mode_t mode = ModeWithin(st.st_mode, replacement.modeAtMost);
  if (mode != (st.st_mode & 07777)) {
    {
      ScopedSignalBlock held;
      pendingUndo.modeNarrowed = true;
      pendingUndo.oldMode = st.st_mode & 07777;
    }
    if (HostFchmod(replacement.originalFd, mode) != 0)
      failure = CallFailed("chmod", errno, replacement.targetPath, where);
  }
  if (!failure.Failed()) failure = Rewrite(file, replacement, where);
  if (failure.Failed()) {
    PutBackFromCopy(&pendingUndo);
    ForgetCopy();
    return failure;
  }
  // The commit point: once the copy's name is gone for good, the new list
  // is the list.
  HoldEndingSignals();
  if (HostUnlinkAt(replacement.dirFd, pendingUndo.undoName) != 0) {
    failure = CallFailed("unlink", errno, undoPath, where);
    ReleaseEndingSignals();
    PutBackFromCopy(&pendingUndo);
    ForgetCopy();
    return failure;
  }
  ForgetCopy();
  if (HostFsync(replacement.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    failure = CallFailed("fsync", errno, replacement.targetPath, where);
    failure.found = "holds the new list under every name, but a crash may still bring back the old one: "
                    "its directory could not be flushed";
    failure.done = true;
    return failure;
  }
  return NoFailure();
}

// What the list holds now, through a descriptor of its own (it may have
// been opened for writing only); false when it cannot be read.
static bool ReadListNow(const OpenedName& list, size_t most, std::string& bytes) {
  if (!list.fd.IsOpen() || list.file.st_size < 0 || static_cast<uint64_t>(list.file.st_size) > most) return false;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", list.fd.Get());
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return false;
  bytes.resize(static_cast<size_t>(list.file.st_size));
  return HostPread(reader.Get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// The copy of a list that is not the one it was made for any more, under
// the first free name beside it, and the one line that says so (at the end,
// so that a full-screen run's terminal shows it).
static HostFailure SetCopyAside(const OpenedName& list, const OpenedName& undo, const std::string& undoName,
                                const Here& where) {
  std::string kept;
  for (int n = 1; n <= 99 && kept.empty(); ++n) {
    std::string name = undoName + "." + std::to_string(n);
    if (HostLinkOpenFile(undo.fd.Get(), list.dirFd, name.c_str()) == 0) kept = name;
    else if (errno != EEXIST)
      return CallFailed("link", errno, list.dirPath + "/" + name, where);
  }
  std::string line = list.Path() + " is not the list a run cut short was rewriting; left alone";
  if (kept.empty()) {
    line += ", and that run's copy of the old list stays as " + undoName + " (no free name to set it aside)";
  } else {
    if (HostUnlinkAt(list.dirFd, undoName.c_str()) != 0)
      return CallFailed("unlink", errno, list.dirPath + "/" + undoName, where);
    if (HostFsync(list.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP)
      return CallFailed("fsync", errno, list.dirPath + "/" + kept, where);
    line += ", and that run's copy of the old list set aside as " + kept;
  }
  NoticeAtEnd(line);
  return NoFailure();
}

HostFailure PutBackInterruptedCopy(const OpenedName& list, const Here& where, bool* putBack) {
  if (putBack != nullptr) *putBack = false;
  if (DirectoryIsShared(list.directory)) return NoFailure();
  const std::string hostPath = list.Path();
  std::string undoName = UndoNameOf(list.name);
  OpenRequest look;
  look.access = O_RDONLY;
  look.mustExist = false;
  look.followLinks = false;
  OpenedName undo;
  if (OpenInDirectory(list.dirFd, list.dirPath, undoName, look, undo, where).Failed() || !undo.fd.IsOpen())
    return NoFailure();
  // A crash between the copy's naming and the new file's giving up its own
  // name leaves that name behind: it goes first.
  if (undo.file.st_nlink == 2) {
    RemoveStaleTemporaries(list.dirFd, list.name);
    if (HostFstat(undo.fd.Get(), &undo.file) != 0)
      return CallFailed("stat", errno, list.dirPath + "/" + undoName, where);
  }
  if (undo.file.st_uid != geteuid() || undo.file.st_nlink != 1) return NoFailure();  // not ours

  std::string undoPath = list.dirPath + "/" + undoName;
  std::string bytes(static_cast<size_t>(undo.file.st_size), '\0');
  ssize_t got = HostPread(undo.fd.Get(), bytes.data(), bytes.size(), 0);
  if (got < 0) return CallFailed("read", errno, undoPath, where);
  std::string_view old, fresh;
  bool whole = static_cast<size_t>(got) == bytes.size() && ReadCopyBytes(bytes, old, fresh);
  // A copy of the earlier kind, which knew its list only by the inode, holds
  // no new bytes to judge the list by: kept, and the list left alone.
  if (!whole && bytes.starts_with(earlierUndoMagic)) return SetCopyAside(list, undo, undoName, where);
  if (whole) {
    // The list is judged by what it holds: another list copied over it, or
    // a new file under its name, is the user's and stays.
    std::string now;
    if (!ReadListNow(list, std::max(old.size(), fresh.size()), now) || !IsOldNewOrBetween(now, old, fresh))
      return SetCopyAside(list, undo, undoName, where);
    ssize_t written = HostPwrite(list.fd.Get(), old.data(), old.size(), 0);
    if (written < 0) return CallFailed("write", errno, hostPath, where);
    if (static_cast<size_t>(written) < old.size())
      return HostFailure{ErrDiskWrite, ENOSPC, "write", hostPath, {}, where};
    if (HostTruncate(list.fd.Get(), static_cast<off_t>(old.size())) != 0)
      return CallFailed("truncate", errno, hostPath, where);
    if (HostFsync(list.fd.Get()) != 0) return CallFailed("fsync", errno, hostPath, where);
    if (putBack != nullptr) *putBack = true;
  }
  // Put back, or a copy cut short before the list was touched: it goes.
  if (HostUnlinkAt(list.dirFd, undoName.c_str()) != 0) return CallFailed("unlink", errno, undoPath, where);
  if (HostFsync(list.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP)
    return CallFailed("fsync", errno, undoPath, where);
  return NoFailure();
}
