#include "doshost/files/locked_append.h"

#include "doshost/text/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/files/append_journal.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/same_inode.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/host_clock.h"

// How often a run tries again when the name it opened went away under it (a
// run that failed took its new, empty file away). Each try follows another
// run's whole life, so a few are plenty; a name that keeps failing is no
// file to append to.
static constexpr int openAttempts = 8;

static std::string Uid(uid_t uid) { return "(uid " + std::to_string(uid) + ")"; }

// One line on standard error about something in the directory this run
// does not act on.
static void ReportLeftAlone(const std::string& path, const std::string& why) {
  Notice(path + " " + why + "; left alone");
}

// Something not this run's own holds the name of the archive's journal.
static HostFailure JournalNameTaken(const std::string& hostPath, const Here& where) {
  return Refused(ErrAccessDenied, hostPath, "cannot be appended to while something else holds its journal's name",
                 where);
}

// Opens the file, or creates it when it is not there, as safe_open.h says;
// sets created when this call made it. opened keeps the directory and the
// name the file was found under.
static int OpenOrCreate(const std::string& hostPath, bool& created, OpenedName& opened, const Here& where) {
  OpenRequest request;
  request.access = O_RDWR;
  request.create = true;
  request.createThroughLink = false;
  // Private, like a mailbox: whoever may open a file may lock it, and a
  // reader holding the lock would stop every run of its owner.
  request.mode = 0600;
  for (int attempt = 1;; ++attempt) {
    HostFailure failure = OpenHostPath(hostPath, request, opened, where);
    created = opened.created;
    if (!failure.Failed()) return opened.fd.Release();
    if (failure.hostErrno != ENOENT || attempt == openAttempts) ReportFailure(OpeningFailed(failure, true));
  }
}

// A run that cannot go on before its first change: the file is closed (which
// gives up the lock), and one that this run made and nobody wrote to goes.
// Gives failure back, for the report.
static HostFailure GiveUpWith(int fd, bool madeEmpty, const std::string& hostPath, HostFailure failure) {
  if (madeEmpty) {
    struct stat own;
    struct stat named;
    if (HostFstat(fd, &own) == 0 && own.st_size == 0 && HostStat(hostPath.c_str(), &named) == 0 &&
        SameInode(own, named))
      HostUnlink(hostPath.c_str());
  }
  HostClose(fd);
  return failure;
}

// The wait in words: "60 seconds", "50 milliseconds".
static std::string WaitInWords(int waitMs) {
  if (waitMs % 1000 != 0) return std::to_string(waitMs) + " milliseconds";
  return std::to_string(waitMs / 1000) + (waitMs == 1000 ? " second" : " seconds");
}

// A small file of the system's, read whole (at most limit bytes); empty
// when it cannot be read.
static std::string SystemFile(const char* path, size_t limit) {
  UniqueFd fd(HostOpen(path, O_RDONLY | O_CLOEXEC));
  std::string bytes;
  if (!fd.IsOpen()) return bytes;
  char piece[4096];
  for (;;) {
    ssize_t got = HostRead(fd.Get(), piece, sizeof piece);
    if (got <= 0 || bytes.size() + static_cast<size_t>(got) > limit) break;
    bytes.append(piece, static_cast<size_t>(got));
  }
  return bytes;
}

// The user's name in the user database, or empty.
static std::string UserName(uid_t uid) {
  std::string passwd = SystemFile("/etc/passwd", 4 << 20);
  size_t start = 0;
  while (start < passwd.size()) {
    size_t end = passwd.find('\n', start);
    if (end == std::string::npos) end = passwd.size();
    std::string line = passwd.substr(start, end - start);
    start = end + 1;
    size_t nameEnd = line.find(':');
    size_t uidStart = nameEnd == std::string::npos ? nameEnd : line.find(':', nameEnd + 1);
    if (uidStart == std::string::npos) continue;
    size_t uidEnd = line.find(':', uidStart + 1);
    if (line.compare(uidStart + 1, uidEnd - uidStart - 1, std::to_string(uid)) == 0) return line.substr(0, nameEnd);
  }
  return "";
}

// Who holds the lock on the file st is of, in words ("process 812 of user
// ann (uid 1000)"), from the kernel's list of the locks; empty when the
// list does not say.
static std::string LockHolder(const struct stat& st) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string locks = SystemFile("/proc/locks", 16 << 20);
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(start, end - start);
    start = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 812 fe:00:1234 0 EOF"; a waiter's line has "->".
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
      size_t wordEnd = line.find(' ', at);
      if (wordEnd == std::string::npos) wordEnd = line.size();
      if (wordEnd > at) words.push_back(line.substr(at, wordEnd - at));
      at = wordEnd + 1;
    }
    if (words.size() < 6 || words[1] != "FLOCK" || words[5] != file) continue;
    std::string pid = words[4];
    struct stat process;
    if (HostStat(("/proc/" + pid).c_str(), &process) != 0) return "process " + pid;
    std::string name = UserName(process.st_uid);
    return "process " + pid + " of user " + (name.empty() ? "" : name + " ") + Uid(process.st_uid);
  }
  return "";
}

// Waits for the exclusive lock, polling, at most waitMs by the
// clock (not by counting the pauses, which oversleep). Called with the
// ending signals held; they are let in while it waits, unless this run made
// the file (then the run that holds the lock fills it, and the wait is over
// as soon as that run is).
static void LockOrFail(int fd, bool created, const std::string& hostPath, int waitMs, const Here& where) {
  constexpr unsigned pollMs = 5;
  sigset_t ending = AsyncEndingSignalSet();
  int64_t deadline = MonotonicMs() + waitMs;
  for (;;) {
    if (HostFlock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK)
      ReportFailure(GiveUpWith(fd, created, hostPath, CallFailed("flock", errno, hostPath, where)));
    // In use by another run for too long. A file made by this run is that
    // run's to fill.
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      std::string found = "is locked by another run; waited " + WaitInWords(waitMs);
      struct stat locked;
      std::string holder = HostFstat(fd, &locked) == 0 ? LockHolder(locked) : "";
      if (!holder.empty()) found += " for " + holder + ", which holds the lock";
      ReportFailure(GiveUpWith(fd, false, hostPath, Refused(ErrAccessDenied, hostPath, found, where)));
    }
    sigset_t held;
    if (!created) sigprocmask(SIG_UNBLOCK, &ending, &held);
    SleepMs(static_cast<unsigned>(std::min<int64_t>(left, pollMs)));
    if (!created) sigprocmask(SIG_SETMASK, &held, nullptr);
  }
}

// Whether the locked file is still the one the name names: the run that held
// the lock before may have removed the file it made, or a user renamed it.
static bool StillNamed(int fd, const std::string& hostPath, bool created, struct stat& st, const Here& where) {
  if (HostFstat(fd, &st) != 0)
    ReportFailure(GiveUpWith(fd, created, hostPath, CallFailed("fstat", errno, hostPath, where)));
  struct stat named;
  if (HostStat(hostPath.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    ReportFailure(GiveUpWith(fd, created, hostPath, CallFailed("stat", errno, hostPath, where)));
  }
  return st.st_nlink > 0 && SameInode(named, st);
}

void OpenLockedAppend(LockedAppend& append, std::string_view name, const AppendOptions& options, const Here& where) {
  append = LockedAppend{};
  append.options = options;
  append.file.name = std::string(name);
  append.file.writing = true;
  std::string hostPath = HostPathOf(name, where);
  append.file.hostPath = hostPath;
  // Until the file is known to the restore, no ending signal may come in
  // (but while waiting for another run's lock): a file this run made must
  // never be left behind empty.
  ScopedSignalBlock held;

  int fd = -1;
  bool created = false;
  struct stat st;
  OpenedName opened;
  for (int attempt = 1;; ++attempt) {
    fd = OpenOrCreate(hostPath, created, opened, where);
    LockOrFail(fd, created, hostPath, options.lockWaitMs, where);
    if (StillNamed(fd, hostPath, created, st, where)) break;
    if (attempt == openAttempts)
      ReportFailure(GiveUpWith(fd, false, hostPath,
                               Refused(ErrAccessDenied, hostPath, "kept changing while it was opened", where)));
    HostClose(fd);
  }
  // Only now, under the lock: is the file still empty, with no header yet?
  bool madeEmpty = created && st.st_size == 0;
  append.fileName = opened.name;
  append.journalName = opened.name + "-journal";
  append.journalPath = AppendJournalPath(opened.Path());
  append.dirFd = opened.ownedDir.Release();

  DeadJournals found;
  HostFailure undone = UndoAppendFromJournals(fd, hostPath, append.dirFd, append.journalPath, found, where);
  if (undone.Failed()) ReportFailure(GiveUpWith(fd, madeEmpty, hostPath, undone));
  if (!found.note.empty()) ReportLeftAlone(found.noteSubject, found.note);
  if (!found.refusal.empty()) {
    // The run needs the name for its own journal, should it need a file.
    ReportLeftAlone(append.journalPath, found.refusal);
    ReportFailure(GiveUpWith(fd, madeEmpty, hostPath, JournalNameTaken(hostPath, where)));
  }
  bool attribute = options.journalInAttribute && !found.attributesRefused;
  append.place = attribute ? JournalPlace::Attribute : JournalPlace::File;
  if (HostFstat(fd, &st) != 0)
    ReportFailure(GiveUpWith(fd, madeEmpty, hostPath, CallFailed("fstat", errno, hostPath, where)));

  // The last bytes: a Ctrl-Z among the last 128 is cut off, and the bytes
  // before the cut point let a later run know this file by its content.
  constexpr size_t window = appendLookBack + journalPrefixLength;
  size_t windowLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(window)));
  uint8_t last[window];
  ssize_t got = HostPread(fd, last, windowLength, st.st_size - static_cast<off_t>(windowLength));
  if (got < 0) ReportFailure(GiveUpWith(fd, madeEmpty, hostPath, CallFailed("pread", errno, hostPath, where)));
  if (static_cast<size_t>(got) < windowLength)
    ReportFailure(
        GiveUpWith(fd, madeEmpty, hostPath, Refused(ErrDiskRead, hostPath, "changed while it was read", where)));
  size_t searched = std::min(windowLength, appendLookBack);
  const uint8_t* tail = last + windowLength - searched;
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, searched));
  size_t removed = cut == nullptr ? 0 : searched - static_cast<size_t>(cut - tail);

  append.journal = JournalBeforeBlock(st.st_size, last, windowLength, removed);
  append.originalSize = st.st_size;
  std::memcpy(append.removedTail, last + windowLength - removed, removed);
  append.removedTailLength = removed;
  append.writeStart = st.st_size - static_cast<off_t>(removed);
  append.created = madeEmpty;
  append.gathering = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  append.file.fd = fd;
}

void ExpectBlock(LockedAppend& append, size_t likely, uint64_t atMost) {
  append.blockAtMost = atMost;
  if (!append.gathering) return;
  try {
    append.block.reserve(std::min(likely, append.options.gatherLimit));
  } catch (const std::bad_alloc&) {
    // Only a help: the block grows as it is written.
  }
}

// The commit. Its order, and why it is enough after any crash:
//  1. the journal (size before, Ctrl-Z tail, checksum of the bytes before
//     the cut point, length and checksum of the whole block) is set as the
//     archive's attribute and flushed with fsync, which carries the
//     attribute (fdatasync need not): the record is on the disk before the
//     archive changes. A new archive's own name is flushed with its
//     directory then too, so that it is there once the run succeeds;
//  2. the block is written at the cut point, over the Ctrl-Z tail (longer
//     than any tail, it leaves none of it: a cut first would be a shrinking
//     truncate, a change of its own for the file system's journal);
//  3. the archive's data is flushed (fdatasync: the data and the size):
//     from here the block is final and exit 0 is true;
//  4. the attribute is removed, with no flush.
// A crash before 1 is durable leaves the archive as it was (the record is
// set whole or not at all). Between 1 and 3 the archive may hold any part
// of the block, torn or as zeros, but never beyond the cut point plus the
// block's length: the next run finds the record and cuts back
// (append_journal.cpp judges). After 3 a record that comes back because
// its removal was lost finds its whole block by the checksum and keeps it.
// Two flushes, no file made or removed, no directory flushed (for an
// existing archive): the undo record must be durable before the first
// change, and the block before success is reported; the removal is the next
// run's to recognise, so it costs no flush.
//
// A block longer than the gathering limit is not held in memory whole: when
// it outgrows the limit, 1 and 2 happen then with a streamed record (no
// length or sum, only what the block stays within), and the rest of the
// block goes out as it comes, in page-aligned writes. At the end its record
// is replaced by one that names the whole block, and one fsync carries the
// block and that record together, in whatever order the disk takes them: a
// crash before it returns leaves either the streamed record, whose block the
// next run cuts off, or the named one with the block whole (kept) or not
// (cut off). Two flushes here too.
//
// Where the file system takes no user attributes the record is a file beside
// the archive (AppendJournalPath): made and written, its data and its
// directory flushed in 1 (the directory also carries a new archive's name),
// unlinked without a flush in 4. A streamed block's journal file is then
// unlinked before success, that removal flushed with the directory: a
// streamed journal file still there after a crash is of a run that had not
// succeeded.
static void MakeJournal(LockedAppend& append, const Here& where) {
  // From here a failure or a signal puts the archive back.
  append.restorable = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool attributesFull = false;
  if (append.place == JournalPlace::Attribute) {
    HostFailure failure = WriteJournalAttribute(append.file.fd, append.file.hostPath, append.journal, where);
    if (!failure.Failed()) {
      if (append.created) failure = FlushDirectory(append.dirFd, DirectoryOf(append.journalPath), where);
      if (failure.Failed()) ReportFailure(failure);
      return;
    }
    // No room among the archive's attributes (ext4 keeps them in the inode
    // and one block) is not a full disk: the journal file can still be made.
    attributesFull = failure.hostErrno == ENOSPC && std::string_view(failure.call) == "setxattr";
    if (failure.hostErrno != ENOTSUP && failure.hostErrno != EOPNOTSUPP && !attributesFull) ReportFailure(failure);
    append.place = JournalPlace::File;
  }
  int journalFd = -1;
  HostFailure failure =
      WriteAppendJournalAt(append.dirFd, append.journalName, append.journalPath, append.journal, journalFd, where);
  append.journalFd = journalFd;
  if (failure.hostErrno == EEXIST) {
    // Put there since this run looked, by someone else: not ours to use.
    ReportLeftAlone(append.journalPath, "appeared while the archive was locked");
    ReportFailure(JournalNameTaken(append.file.hostPath, where));
  }
  if (failure.Failed() && attributesFull) {
    // Said of both places, so that the user knows which is full.
    bool diskFull = failure.hostErrno == ENOSPC || failure.hostErrno == EDQUOT;
    failure.found = diskFull ? "has no room for its journal: its extended-attribute space is full, and the disk "
                               "has no room for the journal file " + append.journalPath
                             : "has no room for its journal in its extended-attribute space, and the journal file " +
                                   append.journalPath + " cannot be made";
    failure.file = append.file.hostPath;
  }
  if (failure.Failed()) ReportFailure(failure);
}

static void WriteAt(LockedAppend& append, const char* bytes, size_t count, off_t at, const Here& where) {
  ssize_t written = HostPwrite(append.file.fd, bytes, count, at);
  if (written < 0) ReportFailure(CallFailed("write", errno, append.file.hostPath, where));
  if (static_cast<size_t>(written) < count) ReportFailure(CallFailed("write", ENOSPC, append.file.hostPath, where));
}

// A streamed block goes out in writes of about this size, each ending on a
// page boundary of the file (but the last), so that no page is written twice.
constexpr size_t streamPiece = 64 * 1024;
constexpr off_t pageSize = 4096;

// What waits of a streamed block: all of it, or as much as ends on a page.
static void WriteStreamed(LockedAppend& append, bool all, const Here& where) {
  size_t count = append.block.size();
  if (!all) count = static_cast<size_t>((append.streamAt + static_cast<off_t>(count)) / pageSize * pageSize -
                                        append.streamAt);
  if (count == 0) return;
  WriteAt(append, append.block.data(), count, append.streamAt, where);
  append.streamAt += static_cast<off_t>(count);
  append.block.erase(0, count);
}

// The block outgrew what is gathered: steps 1 and 2 now, with a streamed
// record, and from now on it goes out as it comes.
static void StartStreaming(LockedAppend& append, const Here& where) {
  append.gathering = false;
  append.streamed = true;
  append.journal.streamed = true;
  append.journal.blockLength = append.blockAtMost;
  NoteBlockStart(append.journal, reinterpret_cast<const uint8_t*>(append.block.data()), append.block.size());
  append.streamedRecordLength = EncodeJournal(append.journal, append.streamedRecord);
  MakeJournal(append, where);
  append.streamAt = append.writeStart;
  AddToSum(append.streamedSum, reinterpret_cast<const uint8_t*>(append.block.data()), append.block.size());
}

void AddToBlock(LockedAppend& append, const void* bytes, size_t count, const Here& where) {
  if (append.gathering && append.block.size() + count > append.options.gatherLimit) StartStreaming(append, where);
  try {
    append.block.append(static_cast<const char*>(bytes), count);
  } catch (const std::bad_alloc&) {
    ReportFailure(Refused(ErrHeapOverflow, append.file.hostPath, "no storage to gather the block", where));
  }
  if (!append.streamed) return;
  AddToSum(append.streamedSum, static_cast<const uint8_t*>(bytes), count);
  if (append.block.size() >= streamPiece) WriteStreamed(append, false, where);
}

void AddLineEndToBlock(LockedAppend& append, const Here& where) {
  static const uint8_t lineEnd[2] = {carriageReturn, lineFeed};
  AddToBlock(append, lineEnd, sizeof lineEnd, where);
}

static void FlushData(LockedAppend& append, const Here& where) {
  if (HostFdatasync(append.file.fd) != 0 && errno != EINVAL)
    ReportFailure(CallFailed("fdatasync", errno, append.file.hostPath, where));
}

void FinishLockedAppend(LockedAppend& append, const Here& where) {
  const int fd = append.file.fd;
  if (append.gathering) {
    append.gathering = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(append.block.data());
    NameBlock(append.journal, append.block.size(), SumOf(bytes, append.block.size()));
    NoteBlockStart(append.journal, bytes, append.block.size());
    MakeJournal(append, where);
    WriteAt(append, append.block.data(), append.block.size(), append.writeStart, where);
    // The commit point: from the flush that makes the block final to the
    // exit no ending signal may turn a stored block into a failed run.
    HoldEndingSignals();
    FlushData(append, where);
  } else {
    WriteStreamed(append, true, where);
    if (append.place == JournalPlace::Attribute) {
      uint64_t length = static_cast<uint64_t>(append.streamAt - append.writeStart);
      NameBlock(append.journal, length, FinishSum(append.streamedSum));
      append.blockNamed = 1;
      HoldEndingSignals();
      HostFailure failure = WriteJournalAttribute(fd, append.file.hostPath, append.journal, where);
      if (failure.Failed()) ReportFailure(failure);
    } else {
      HoldEndingSignals();
      FlushData(append, where);
      // The record must be gone for good before success: the next run
      // would cut the block off.
      if (HostUnlinkAt(append.dirFd, append.journalName.c_str()) != 0)
        ReportFailure(CallFailed("unlink", errno, append.journalPath, where));
      HostFailure failure = FlushDirectory(append.dirFd, DirectoryOf(append.journalPath), where);
      if (failure.Failed()) ReportFailure(failure);
    }
  }
  append.created = false;
  append.restorable = 0;
  append.finished = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // The block is final. A journal that cannot be removed only costs the
  // next run a look at the block; it is not a failure of this one.
  if (append.place == JournalPlace::Attribute) {
    HostRemoveXattr(fd, journalAttributeName);
  } else if (!append.streamed) {
    HostUnlinkAt(append.dirFd, append.journalName.c_str());
  }
  append.block = std::string();
  int journalFd = append.journalFd;
  append.journalFd = -1;
  if (journalFd >= 0) HostClose(journalFd);
  // Closing also gives up the lock. Its result cannot undo what is on the
  // disk already, so it is not a failure of the run.
  append.file.fd = -1;
  HostClose(fd);
  int dirFd = append.dirFd;
  append.dirFd = -1;
  if (dirFd >= 0) HostClose(dirFd);
}

void RestoreLockedAppend(const LockedAppend& append) {
  const int fd = append.file.fd;
  if (append.finished || fd < 0 || append.file.hostPath.empty()) return;
  const int dirFd = append.dirFd;
  // The journal file goes only when it is the one this run made.
  auto removeOwnJournalFile = [&append, dirFd] {
    struct stat own;
    struct stat named;
    if (append.journalFd >= 0 && HostFstat(append.journalFd, &own) == 0 &&
        HostFstatAt(dirFd, append.journalName.c_str(), &named, false) == 0 && SameInode(own, named))
      HostUnlinkAt(dirFd, append.journalName.c_str());
  };
  if (append.created) {
    // The file this run made goes (its attribute with it), unless the name
    // now stands for another.
    struct stat own;
    struct stat named;
    if (dirFd >= 0 && HostFstat(fd, &own) == 0 && HostFstatAt(dirFd, append.fileName.c_str(), &named, false) == 0 &&
        SameInode(own, named))
      HostUnlinkAt(dirFd, append.fileName.c_str());
    removeOwnJournalFile();
    return;
  }
  if (!append.restorable) return;
  // A streamed block's run that fails once its whole block is named puts its
  // first record back before the cut: should the cut fail, the next run
  // still takes the block off, as it does for any streamed record.
  if (append.place == JournalPlace::Attribute && append.blockNamed)
    HostSetXattr(fd, journalAttributeName, append.streamedRecord, append.streamedRecordLength);
  // The cut position follows from the size and the removed tail alone, so a
  // restore that interrupts the commit itself is right at every step.
  if (!PutBackTail(fd, append.originalSize, append.removedTail, append.removedTailLength)) {
    // The journal stays for the next run to finish the job.
    return;
  }
  if (append.place == JournalPlace::Attribute) {
    HostRemoveXattr(fd, journalAttributeName);
  } else {
    removeOwnJournalFile();
  }
}
