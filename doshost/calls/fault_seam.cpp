// The fault seam's counters and its entries of the call table. Compiled
// only into the test build's programs and the tests: the installed
// programs hold none of it.
#include "doshost/calls/fault_seam.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>
#include <unistd.h>

#include "doshost/calls/call_recorder.h"

constexpr int opCount = static_cast<int>(HostOp::Count);
constexpr int maxFaults = 16;

struct HostFault {
  HostOp op;
  int nth;
  int hostErrno;
};

// The faults asked for and the calls counted so far, in this process, and
// the name of each kind (its entry's in the call table).
struct FaultSeam {
  int callCounts[opCount];
  HostFault faults[maxFaults];
  int faultCount = 0;
  const char* names[opCount];
};
static FaultSeam seam;

void InjectHostFault(HostOp op, int nth, int hostErrno) {
  if (op == HostOp::Count || seam.faultCount == maxFaults) return;
  seam.faults[seam.faultCount++] = HostFault{op, nth, hostErrno};
}

void ResetHostFaults() {
  seam.faultCount = 0;
  for (int& count : seam.callCounts) count = 0;
}

int HostCallCount(HostOp op) {
  if (op == HostOp::Count) return 0;
  return seam.callCounts[static_cast<int>(op)];
}

// Counts one call of op; returns the errno it is to fail with, or 0.
static int CountCall(HostOp op) {
  int nth = ++seam.callCounts[static_cast<int>(op)];
  for (int i = 0; i < seam.faultCount; ++i)
    if (seam.faults[i].op == op && seam.faults[i].nth == nth) return seam.faults[i].hostErrno;
  return 0;
}

// An injected EINTR stands for a signal that interrupted the call and was
// retried, so it is not seen by the caller.
bool InjectedFailure(HostOp op) {
  int injected = CountCall(op);
  if (injected == killedByFault) raise(SIGKILL);
  if (injected == 0 || injected == EINTR) return false;
  errno = injected;
  return true;
}

const char* HostOpName(HostOp op) {
  if (op == HostOp::Count || seam.names[static_cast<int>(op)] == nullptr) return "?";
  return seam.names[static_cast<int>(op)];
}

// ---- the seam's entries: each counts its call, fails it when asked, and
// otherwise makes the plain call; those that change the disk are recorded
// for a HostCallRecorder.

static const HostCallTable& plain = plainHostCalls;

static void Record(HostOp op, int fd, int result = -1, int flags = 0, const char* name = "", const char* newName = "",
                   off_t offset = 0, std::string data = {}) {
  if (HostCallsRecorded()) RecordHostCall(HostCallRecord{op, fd, result, flags, name, newName, offset, std::move(data)});
}

// An entry that only counts and fails; otherwise the plain entry's call.
template <HostOp op, auto entry, typename Result, typename... Args>
Result Counted(Args... args) {
  if (InjectedFailure(op)) return Result(-1);
  return (plain.*entry).call(args...);
}

// Puts call into the table's slot of kind op.
template <typename Result, typename... Args>
void Replace(HostOp op, HostCall<Result(Args...)>& slot, Result (*call)(Args...)) {
  seam.names[static_cast<int>(op)] = slot.name;
  slot.call = call;
}

template <HostOp op, auto entry, typename Result, typename... Args>
void CountOnly(HostCall<Result(Args...)>& slot) {
  Replace(op, slot, Counted<op, entry, Result, Args...>);
}

static int SeamOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (InjectedFailure(HostOp::Open)) return -1;
  int fd = plain.openat.call(dirFd, name, flags, mode);
  if (fd >= 0) Record(HostOp::Open, dirFd, fd, flags, name);
  return fd;
}

// Recorded like an open: later calls name files relative to it.
static int SeamLookupAt(int dirFd, const char* name, int flags) {
  if (InjectedFailure(HostOp::Lookup)) return -1;
  int fd = plain.lookupat.call(dirFd, name, flags);
  if (fd >= 0) Record(HostOp::Lookup, dirFd, fd, flags, name);
  return fd;
}

static ssize_t SeamWrite(int fd, const void* buffer, size_t count) {
  if (InjectedFailure(HostOp::Write)) return -1;
  // Where the write begins, for the record: the seam's own question, not
  // counted as a call of the program's.
  off_t at = HostCallsRecorded() ? lseek(fd, 0, SEEK_CUR) : 0;
  ssize_t written = plain.write.call(fd, buffer, count);
  // The copy of the bytes is made only for a recorder: an exit hook that
  // writes from a signal handler must not take storage.
  if (written > 0 && HostCallsRecorded())
    Record(HostOp::Write, fd, 0, 0, "", "", at, std::string(static_cast<const char*>(buffer), static_cast<size_t>(written)));
  return written;
}

static ssize_t SeamPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (InjectedFailure(HostOp::Pwrite)) return -1;
  ssize_t written = plain.pwrite.call(fd, buffer, count, offset);
  if (written > 0 && HostCallsRecorded())
    Record(HostOp::Pwrite, fd, 0, 0, "", "", offset,
           std::string(static_cast<const char*>(buffer), static_cast<size_t>(written)));
  return written;
}

static int SeamFtruncate(int fd, off_t length) {
  if (InjectedFailure(HostOp::Truncate)) return -1;
  int result = plain.ftruncate.call(fd, length);
  if (result == 0) Record(HostOp::Truncate, fd, 0, 0, "", "", length);
  return result;
}

static int SeamFsync(int fd) {
  if (InjectedFailure(HostOp::Fsync)) return -1;
  int result = plain.fsync.call(fd);
  if (result == 0) Record(HostOp::Fsync, fd);
  return result;
}

static int SeamFdatasync(int fd) {
  if (InjectedFailure(HostOp::Fdatasync)) return -1;
  int result = plain.fdatasync.call(fd);
  if (result == 0) Record(HostOp::Fdatasync, fd);
  return result;
}

static int SeamRenameAt(int fromDir, const char* from, int toDir, const char* to) {
  if (InjectedFailure(HostOp::Rename)) return -1;
  int result = plain.renameat.call(fromDir, from, toDir, to);
  if (result == 0) Record(HostOp::Rename, toDir, 0, 0, from, to);
  return result;
}

// A failing close releases the descriptor too, so an injected failure does.
static int SeamClose(int fd) {
  if (InjectedFailure(HostOp::Close)) {
    int injected = errno;
    plain.close.call(fd);
    Record(HostOp::Close, fd);
    errno = injected;
    return -1;
  }
  int result = plain.close.call(fd);
  Record(HostOp::Close, fd);
  return result;
}

static int SeamUnlinkAt(int dirFd, const char* name, int flags) {
  if (InjectedFailure(HostOp::Unlink)) return -1;
  int result = plain.unlinkat.call(dirFd, name, flags);
  if (result == 0) Record(HostOp::Unlink, dirFd, 0, 0, name);
  return result;
}

static int SeamLinkOpenFile(int fd, int dirFd, const char* name) {
  if (InjectedFailure(HostOp::Link)) return -1;
  int result = plain.linkOpenFile.call(fd, dirFd, name);
  if (result == 0) Record(HostOp::Link, fd, 0, 0, name);
  return result;
}

static DIR* SeamOpenDir(const char* path) {
  if (InjectedFailure(HostOp::OpenDir)) return nullptr;
  return plain.opendir.call(path);
}

static DIR* SeamFdOpenDir(int fd) {
  if (InjectedFailure(HostOp::FdOpenDir)) return nullptr;
  return plain.fdopendir.call(fd);
}

static dirent* SeamReadDir(DIR* dir) {
  if (InjectedFailure(HostOp::ReadDir)) return nullptr;
  return plain.readdir.call(dir);
}

// The journal attribute set and removed, for the crash states.
static int SeamFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (InjectedFailure(HostOp::SetXattr)) return -1;
  int result = plain.fsetxattr.call(fd, name, value, size, flags);
  if (result == 0) Record(HostOp::SetXattr, fd, 0, flags, name, "", 0, std::string(static_cast<const char*>(value), size));
  return result;
}

static int SeamFremovexattr(int fd, const char* name) {
  if (InjectedFailure(HostOp::RemoveXattr)) return -1;
  int result = plain.fremovexattr.call(fd, name);
  if (result == 0) Record(HostOp::RemoveXattr, fd, 0, 0, name);
  return result;
}

// Like close, a failing closedir has released the listing.
static int SeamCloseDir(DIR* dir) {
  if (InjectedFailure(HostOp::CloseDir)) {
    int injected = errno;
    plain.closedir.call(dir);
    errno = injected;
    return -1;
  }
  return plain.closedir.call(dir);
}

// Put in before main, so before any call of the program (the table's plain
// entries are there from the start: constant initialisation); then the
// faults that DOSHOST_FAULT asks for, which are named by the entries.
[[maybe_unused]] static const bool seamInstalled = [] {
  HostCallTable& table = hostCalls;
  Replace(HostOp::Open, table.openat, SeamOpenAt);
  CountOnly<HostOp::Read, &HostCallTable::read>(table.read);
  CountOnly<HostOp::Pread, &HostCallTable::pread>(table.pread);
  Replace(HostOp::Write, table.write, SeamWrite);
  Replace(HostOp::Pwrite, table.pwrite, SeamPwrite);
  CountOnly<HostOp::Seek, &HostCallTable::lseek>(table.lseek);
  Replace(HostOp::Truncate, table.ftruncate, SeamFtruncate);
  Replace(HostOp::Fsync, table.fsync, SeamFsync);
  Replace(HostOp::Fdatasync, table.fdatasync, SeamFdatasync);
  Replace(HostOp::Rename, table.renameat, SeamRenameAt);
  Replace(HostOp::Close, table.close, SeamClose);
  CountOnly<HostOp::Stat, &HostCallTable::fstatat>(table.fstatat);
  CountOnly<HostOp::Fstat, &HostCallTable::fstat>(table.fstat);
  Replace(HostOp::Unlink, table.unlinkat, SeamUnlinkAt);
  CountOnly<HostOp::Chmod, &HostCallTable::fchmod>(table.fchmod);
  CountOnly<HostOp::Chown, &HostCallTable::fchown>(table.fchown);
  Replace(HostOp::OpenDir, table.opendir, SeamOpenDir);
  Replace(HostOp::FdOpenDir, table.fdopendir, SeamFdOpenDir);
  Replace(HostOp::ReadDir, table.readdir, SeamReadDir);
  Replace(HostOp::CloseDir, table.closedir, SeamCloseDir);
  CountOnly<HostOp::Access, &HostCallTable::access>(table.access);
  CountOnly<HostOp::Lock, &HostCallTable::flock>(table.flock);
  CountOnly<HostOp::Flags, &HostCallTable::fcntl>(table.fcntl);
  Replace(HostOp::Link, table.linkOpenFile, SeamLinkOpenFile);
  CountOnly<HostOp::ListXattr, &HostCallTable::flistxattr>(table.flistxattr);
  CountOnly<HostOp::GetXattr, &HostCallTable::fgetxattr>(table.fgetxattr);
  Replace(HostOp::SetXattr, table.fsetxattr, SeamFsetxattr);
  CountOnly<HostOp::ReadLink, &HostCallTable::readlinkat>(table.readlinkat);
  Replace(HostOp::RemoveXattr, table.fremovexattr, SeamFremovexattr);
  CountOnly<HostOp::MakeDir, &HostCallTable::mkdirat>(table.mkdirat);
  Replace(HostOp::Lookup, table.lookupat, SeamLookupAt);
  CountOnly<HostOp::Poll, &HostCallTable::poll>(table.poll);
  InjectHostFaultFromEnvironment();
  return true;
}();
