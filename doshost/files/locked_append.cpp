#include "doshost/files/locked_append.h"

#include "doshost/text/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/files/append_journal.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/same_inode.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/host_clock.h"

int appendLockWaitMs = 60000;

// How often a run tries again when the name it opened went away under it (a
// run that failed took its new, empty file away). Each try follows another
// run's whole life, so a few are plenty; a name that keeps failing is no
// file to append to.
static constexpr int openAttempts = 8;

// One line on standard error about something in the directory this run
// does not act on.
static void ReportLeftAlone(const std::string& path, const std::string& why) {
  std::string line = "stowmail: " + path + " " + why + "; left alone\n";
  HostWrite(STDERR_FILENO, line.data(), line.size());
}

// Opens the file, or creates it when it is not there, as safe_open.h says;
// sets created when this call made it.
static int OpenOrCreate(const std::string& hostPath, bool& created, const Here& where) {
  OpenRequest request;
  request.access = O_RDWR;
  request.create = true;
  request.createThroughLink = false;
  for (int attempt = 1;; ++attempt) {
    OpenedName opened;
    HostFailure failure = OpenHostPath(hostPath, request, opened);
    created = opened.created;
    if (!failure.Failed()) return opened.fd.Release();
    if (failure.hostErrno != ENOENT || attempt == openAttempts) FailOpening(failure, true, where);
  }
}

// A run that cannot go on before its first change: the file is closed (which
// gives up the lock), and one that this run made and nobody wrote to goes.
[[noreturn]] static void GiveUpOpening(int fd, bool madeEmpty, const std::string& hostPath, int code,
                                       const Here& where) {
  if (madeEmpty) {
    struct stat own;
    struct stat named;
    if (HostFstat(fd, &own) == 0 && own.st_size == 0 && HostStat(hostPath.c_str(), &named) == 0 &&
        SameInode(own, named))
      HostUnlink(hostPath.c_str());
  }
  HostClose(fd);
  RunError(code, where);
}

// Waits for the exclusive lock, polling, at most appendLockWaitMs by the
// clock (not by counting the pauses, which oversleep). Called with the
// ending signals held; they are let in while it waits, unless this run made
// the file (then the run that holds the lock fills it, and the wait is over
// as soon as that run is).
static void LockOrFail(int fd, bool created, const std::string& hostPath, const Here& where) {
  constexpr unsigned pollMs = 5;
  sigset_t ending = AsyncEndingSignalSet();
  int64_t deadline = MonotonicMs() + appendLockWaitMs;
  for (;;) {
    if (HostFlock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
    // In use by another run for too long. A file made by this run is that
    // run's to fill.
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
    sigset_t held;
    if (!created) sigprocmask(SIG_UNBLOCK, &ending, &held);
    SleepMs(static_cast<unsigned>(std::min<int64_t>(left, pollMs)));
    if (!created) sigprocmask(SIG_SETMASK, &held, nullptr);
  }
}

// Whether the locked file is still the one the name names: the run that held
// the lock before may have removed the file it made, or a user renamed it.
static bool StillNamed(int fd, const std::string& hostPath, bool created, struct stat& st, const Here& where) {
  if (HostFstat(fd, &st) != 0) GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
  struct stat named;
  if (HostStat(hostPath.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
  }
  return st.st_nlink > 0 && SameInode(named, st);
}

static void SpillBlock(TextFile& file, const Here& where);

void AppendTextFileLocked(TextFile& file, const Here& where) {
  StartTextFile(file, true, where);
  std::string hostPath = HostPathOf(file.name, where);
  file.hostPath = hostPath;
  file.journalPath = AppendJournalPath(hostPath);
  // Until the file is known to the restore, no ending signal may come in
  // (but while waiting for another run's lock): a file this run made must
  // never be left behind empty.
  ScopedSignalBlock held;

  int fd = -1;
  bool created = false;
  struct stat st;
  for (int attempt = 1;; ++attempt) {
    fd = OpenOrCreate(hostPath, created, where);
    LockOrFail(fd, created, hostPath, where);
    if (StillNamed(fd, hostPath, created, st, where)) break;
    if (attempt == openAttempts) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
    HostClose(fd);
  }
  // Only now, under the lock: is the file still empty, with no header yet?
  bool madeEmpty = created && st.st_size == 0;

  std::string refusal;
  std::string note;
  int undoErrno = UndoAppendFromJournal(fd, file.journalPath, refusal, note);
  if (undoErrno != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(undoErrno), where);
  if (!note.empty()) ReportLeftAlone(file.journalPath, note);
  if (!refusal.empty()) {
    // The run needs the name for its own journal.
    ReportLeftAlone(file.journalPath, refusal);
    GiveUpOpening(fd, madeEmpty, hostPath, ErrAccessDenied, where);
  }
  if (HostFstat(fd, &st) != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);

  // The last bytes: a Ctrl-Z among the last 128 is cut off, and the bytes
  // before the cut point let a later run know this file by its content.
  constexpr size_t window = appendLookBack + journalPrefixLength;
  size_t windowLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(window)));
  uint8_t last[window];
  ssize_t got = HostPread(fd, last, windowLength, st.st_size - static_cast<off_t>(windowLength));
  if (got < 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);
  if (static_cast<size_t>(got) < windowLength) GiveUpOpening(fd, madeEmpty, hostPath, ErrDiskRead, where);
  size_t searched = std::min(windowLength, appendLookBack);
  const uint8_t* tail = last + windowLength - searched;
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, searched));
  size_t removed = cut == nullptr ? 0 : searched - static_cast<size_t>(cut - tail);
  size_t beforeCut = windowLength - removed;
  size_t prefixLength = std::min(beforeCut, journalPrefixLength);

  file.originalSize = st.st_size;
  std::memcpy(file.removedTail, last + beforeCut, removed);
  file.removedTailLength = removed;
  file.writeStart = st.st_size - static_cast<off_t>(removed);
  file.prefixLength = prefixLength;
  file.prefixSum = SumOf(last + beforeCut - prefixLength, prefixLength);
  file.created = madeEmpty;
  file.gathering = true;
  file.gatherLimit = appendGatherLimit;
  file.spill = SpillBlock;
  file.finish = FinishLockedAppend;
  file.block.reserve(2 * fileBufferSize);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.fd = fd;
}

void RestoreTextFile(const TextFile& file) {
  if (!file.writing || !file.ownsFd || file.fd < 0 || file.hostPath.empty()) return;
  const char* path = file.hostPath.c_str();
  // The journal goes only when it is the one this run made.
  auto removeOwnJournal = [&file] {
    struct stat own;
    struct stat named;
    if (file.journalFd >= 0 && HostFstat(file.journalFd, &own) == 0 &&
        HostStat(file.journalPath.c_str(), &named, false) == 0 && SameInode(own, named))
      HostUnlink(file.journalPath.c_str());
  };
  if (file.created) {
    // The file this run made goes, unless the name now stands for another.
    struct stat own;
    struct stat named;
    if (HostFstat(file.fd, &own) == 0 && HostStat(path, &named) == 0 && SameInode(own, named))
      HostUnlink(path);
    removeOwnJournal();
    return;
  }
  if (!file.restorable) return;
  // The cut position follows from the size and the removed tail alone, so a
  // restore that interrupts the commit itself is right at every step.
  bool putBack = PutBackTail(file.fd, file.originalSize, file.removedTail, file.removedTailLength);
  // Should that fail, the journal stays for the next run to finish the job.
  if (putBack) removeOwnJournal();
}

// The commit. Its order, and why it is enough after any crash:
//  1. the journal (size before, Ctrl-Z tail, checksum of the bytes before
//     the cut point, length and checksum of the whole block) is written to a
//     new file, its data flushed, then its directory: the record is on the
//     disk under its name before the archive changes (and a new archive's
//     own name, in the same directory, with it);
//  2. the tail is cut and the block written at the cut point;
//  3. the archive's data is flushed: from here the block is final and exit
//     0 is true;
//  4. the journal's name is removed, with no flush.
// A crash before 1 is durable leaves the archive as it was (a damaged or
// missing record with an untouched archive). Between 1 and 3 the archive
// may hold any part of the block, torn or as zeros, but never beyond the
// cut point plus the block's length: the next run finds the record and cuts
// back (append_journal.cpp judges). After 3 a record that comes back
// because its removal was lost finds its whole block by the checksum and
// keeps it. Two flushes of the record (its data, its directory) and one of
// the archive: the undo record must be durable before the first change, and
// the block before success is reported; the removal is the next run's to
// recognise, so it costs no flush.
//
// A block longer than gatherLimit is not held in memory whole: when it
// outgrows the limit, 1 and 2 happen then with a streamed record (no length
// or sum, only what the block stays within), the rest of the block goes out
// as it comes, and after 3 the journal's removal is flushed (its directory)
// before success: a streamed record that is still there after a crash is
// always of a run that had not succeeded, and the next run cuts its block
// off. One flush more, and no copy of a long message in memory.
size_t appendGatherLimit = 64 * 1024;

static AppendJournal JournalOf(const TextFile& file, bool streamed) {
  AppendJournal journal;
  journal.sizeBefore = file.originalSize;
  std::memcpy(journal.tail, file.removedTail, file.removedTailLength);
  journal.tailLength = file.removedTailLength;
  journal.prefixLength = file.prefixLength;
  journal.prefixSum = file.prefixSum;
  journal.streamed = streamed;
  if (streamed) {
    journal.blockLength = file.blockAtMost;
  } else {
    journal.blockLength = file.block.size();
    journal.blockSum = SumOf(reinterpret_cast<const uint8_t*>(file.block.data()), file.block.size());
  }
  return journal;
}

// Steps 1 and 2 up to the block: the record on the disk, the tail cut.
static void PrepareForBlock(TextFile& file, const AppendJournal& journal, const Here& where) {
  // From here a failure or a signal puts the archive back.
  file.restorable = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int journalFd = -1;
  int journalErrno = WriteAppendJournal(file.journalPath, journal, journalFd);
  file.journalFd = journalFd;
  if (journalErrno == EEXIST) {
    // Put there since this run looked, by someone else: not ours to use.
    ReportLeftAlone(file.journalPath, "appeared while the archive was locked");
    RunError(ErrAccessDenied, where);
  }
  if (journalErrno != 0) FailWithErrno(journalErrno, where);
  if (file.removedTailLength > 0 && HostTruncate(file.fd, file.writeStart) != 0) FailWithErrno(errno, where);
  if (HostSeek(file.fd, file.writeStart, SEEK_SET) < 0) FailWithErrno(errno, where);
}

// What was gathered, a buffer's worth a call, as the file was always written.
static void WriteGathered(TextFile& file, const Here& where) {
  const char* bytes = file.block.data();
  for (size_t at = 0; at < file.block.size(); at += fileBufferSize) {
    size_t count = std::min(fileBufferSize, file.block.size() - at);
    ssize_t written = HostWrite(file.fd, bytes + at, count);
    if (written < 0) FailWithErrno(errno, where);
    if (static_cast<size_t>(written) < count) RunError(ErrDiskWrite, where);
  }
  file.block = std::string();
}

// The block outgrew what is gathered: from now on it goes out as it comes.
static void SpillBlock(TextFile& file, const Here& where) {
  file.gathering = false;
  file.streamed = true;
  PrepareForBlock(file, JournalOf(file, true), where);
  WriteGathered(file, where);
}

void ExpectBlock(TextFile& file, size_t likely, uint64_t atMost) {
  file.blockAtMost = atMost;
  if (!file.gathering) return;
  try {
    file.block.reserve(std::min(likely, appendGatherLimit));
  } catch (const std::bad_alloc&) {
    // Only a help: the block grows as it is written.
  }
}

void FinishLockedAppend(TextFile& file, const Here& where) {
  file.finish = nullptr;
  if (file.gathering) {
    file.gathering = false;
    PrepareForBlock(file, JournalOf(file, false), where);
    WriteGathered(file, where);
  } else {
    FlushTextFileBuffer(file, where);
  }
  // The commit point: from the flush that makes the block final to the
  // exit no ending signal may turn a stored block into a failed run.
  HoldEndingSignals();
  if (HostFdatasync(file.fd) != 0 && errno != EINVAL) FailWithErrno(errno, where);

  if (file.streamed) {
    // The record must be gone for good before success: the next run would
    // cut the block off.
    if (HostUnlink(file.journalPath.c_str()) != 0) FailWithErrno(errno, where);
    int flushErrno = FlushDirectoryOf(file.journalPath);
    if (flushErrno != 0) FailWithErrno(flushErrno, where);
  }
  file.created = false;
  file.restorable = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // The block is final. A gathered block's journal that cannot be removed
  // only costs the next run a look at the block; it is not a failure of
  // this one.
  if (!file.streamed) HostUnlink(file.journalPath.c_str());
  int journalFd = file.journalFd;
  file.journalFd = -1;
  HostClose(journalFd);
  // Closing also gives up the lock. Its result cannot undo what is on the
  // disk already, so it is not a failure of the run.
  int fd = file.fd;
  file.fd = -1;
  HostClose(fd);
}
