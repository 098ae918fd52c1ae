#include "doshost/files/locked_append.h"

#include "doshost/text/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/append_journal.h"
#include "doshost/files/file_failures.h"
#include "doshost/calls/host_io.h"
#include "doshost/process/ending_signals.h"

int appendLockWaitMs = 60000;

static void SleepMilliseconds(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Opens the file, or creates it when it is not there; sets created when this
// call made it.
static int OpenOrCreate(const std::string& hostPath, bool& created, const Here& where) {
  for (;;) {
    int fd = HostOpen(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) FailToOpen(errno, true, where);
    fd = HostOpen(hostPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      created = false;
      return fd;
    }
    if (errno != ENOENT) FailToOpen(errno, false, where);
    // Removed between the two opens (a run that failed took its new file
    // away): try again.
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
        own.st_dev == named.st_dev && own.st_ino == named.st_ino)
      HostUnlink(hostPath.c_str());
  }
  HostClose(fd);
  RunError(code, where);
}

// Waits for the exclusive lock, polling, at most appendLockWaitMs. Called
// with the ending signals held; they are let in while it waits, unless this
// run made the file (then the run that holds the lock fills it, and the wait
// is over as soon as that run is).
static void LockOrFail(int fd, bool created, const std::string& hostPath, const Here& where) {
  constexpr int pollMs = 5;
  sigset_t ending = AsyncEndingSignalSet();
  for (int waited = 0;; waited += pollMs) {
    if (HostFlock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) GiveUpOpening(fd, created, hostPath, DosErrorFromErrno(errno), where);
    // In use by another run for too long. A file made by this run is that
    // run's to fill.
    if (waited >= appendLockWaitMs) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
    sigset_t held;
    if (!created) sigprocmask(SIG_UNBLOCK, &ending, &held);
    SleepMilliseconds(pollMs);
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
  return st.st_nlink > 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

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
  for (;;) {
    fd = OpenOrCreate(hostPath, created, where);
    LockOrFail(fd, created, hostPath, where);
    if (StillNamed(fd, hostPath, created, st, where)) break;
    HostClose(fd);
  }
  // Only now, under the lock: is the file still empty, with no header yet?
  bool madeEmpty = created && st.st_size == 0;
  if (S_ISDIR(st.st_mode)) GiveUpOpening(fd, false, hostPath, ErrAccessDenied, where);
  if (!S_ISREG(st.st_mode)) {
    // A device or a pipe: written as it is, with nothing to cut or undo.
    file.journalPath.clear();
    file.originalSize = 1;  // no header: it is not a new archive
    file.fd = fd;
    return;
  }
  if (created) {
    int flushErrno = FlushDirectoryOf(hostPath);
    if (flushErrno != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(flushErrno), where);
  }

  int undoErrno = UndoAppendFromJournal(fd, file.journalPath);
  if (undoErrno != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(undoErrno), where);
  if (HostFstat(fd, &st) != 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);

  AppendJournal journal;
  journal.device = st.st_dev;
  journal.inode = st.st_ino;
  journal.sizeBefore = st.st_size;
  size_t tailLength = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(appendLookBack)));
  off_t tailStart = st.st_size - static_cast<off_t>(tailLength);
  uint8_t tail[appendLookBack];
  ssize_t got = HostPread(fd, tail, tailLength, tailStart);
  if (got < 0) GiveUpOpening(fd, madeEmpty, hostPath, DosErrorFromErrno(errno), where);
  tailLength = static_cast<size_t>(got);
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(tail, ctrlZ, tailLength));
  size_t removed = cut == nullptr ? 0 : tailLength - static_cast<size_t>(cut - tail);
  std::memcpy(journal.tail, tail + tailLength - removed, removed);
  journal.tailLength = removed;

  // From here on the restore may run: until the first byte changes it puts
  // back what is there already. A file this run made that is still empty is
  // removed by it instead.
  file.originalSize = st.st_size;
  std::memcpy(file.removedTail, journal.tail, removed);
  file.removedTailLength = removed;
  file.writeStart = st.st_size - static_cast<off_t>(removed);
  file.created = madeEmpty;
  file.restorable = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.fd = fd;
  int journalErrno = WriteAppendJournal(file.journalPath, journal);
  if (journalErrno != 0) FailWithErrno(journalErrno, where);
  if (removed > 0 && HostTruncate(fd, file.writeStart) != 0) FailWithErrno(errno, where);
  if (HostSeek(fd, file.writeStart, SEEK_SET) < 0) FailWithErrno(errno, where);
}

void RestoreTextFile(const TextFile& file) {
  if (!file.writing || !file.ownsFd || file.fd < 0 || file.hostPath.empty()) return;
  const char* path = file.hostPath.c_str();
  if (file.created) {
    // The file this run made goes, unless the name now stands for another.
    struct stat own;
    struct stat named;
    if (fstat(file.fd, &own) == 0 && stat(path, &named) == 0 && own.st_dev == named.st_dev &&
        own.st_ino == named.st_ino)
      unlink(path);
    if (!file.journalPath.empty()) unlink(file.journalPath.c_str());
    return;
  }
  if (!file.restorable) return;
  // The cut position follows from the size and the removed tail alone, so a
  // restore that interrupts the opening itself is right at every step.
  bool putBack = PutBackTail(file.fd, file.originalSize, file.removedTail, file.removedTailLength);
  // Should that fail, the journal stays for the next run to finish the job.
  if (putBack && !file.journalPath.empty()) unlink(file.journalPath.c_str());
}

void FinishLockedAppend(TextFile& file, const Here& where) {
  // The file is whole on the disk: the journal goes, and with its directory
  // flushed the append is final. Until then a failure or a signal still
  // takes the block off again.
  if (HostUnlink(file.journalPath.c_str()) != 0) FailWithErrno(errno, where);
  int flushErrno = FlushDirectoryOf(file.journalPath);
  if (flushErrno != 0) FailWithErrno(flushErrno, where);
  file.created = false;
  file.restorable = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Closing also gives up the lock. Its result cannot undo what is on the
  // disk already, so it is not a failure of the run.
  int fd = file.fd;
  file.fd = -1;
  HostClose(fd);
}
