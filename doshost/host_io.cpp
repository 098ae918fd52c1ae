#include "doshost/host_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A write beyond the process's file-size limit must fail with EFBIG (and so
// end with the disk-write error) instead of killing the program with SIGXFSZ.
// Set up before main, so before any write.
[[maybe_unused]] static const bool fileSizeSignalIgnored = [] {
  signal(SIGXFSZ, SIG_IGN);
  return true;
}();

constexpr int opCount = static_cast<int>(HostOp::Count);
constexpr int maxFaults = 16;

struct HostFault {
  HostOp op;
  int nth;
  int hostErrno;
};

static int callCounts[opCount];
static HostFault faults[maxFaults];
static int faultCount = 0;

void InjectHostFault(HostOp op, int nth, int hostErrno) {
  if (op == HostOp::Count || faultCount == maxFaults) return;
  faults[faultCount++] = HostFault{op, nth, hostErrno};
}

void ResetHostFaults() {
  faultCount = 0;
  for (int& count : callCounts) count = 0;
}

int HostCallCount(HostOp op) {
  if (op == HostOp::Count) return 0;
  return callCounts[static_cast<int>(op)];
}

// Counts one call of op; returns the errno it is to fail with, or 0.
static int CountCall(HostOp op) {
  int nth = ++callCounts[static_cast<int>(op)];
  for (int i = 0; i < faultCount; ++i)
    if (faults[i].op == op && faults[i].nth == nth) return faults[i].hostErrno;
  return 0;
}

// An injected EINTR stands for a signal that interrupted the call: the
// wrappers retry it like a real one, so it is not seen by the caller.
static bool FailsWith(int injected) {
  if (injected == 0 || injected == EINTR) return false;
  errno = injected;
  return true;
}

int HostOpen(const char* path, int flags, mode_t mode) {
  if (FailsWith(CountCall(HostOp::Open))) return -1;
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t HostRead(int fd, void* buffer, size_t count) {
  if (FailsWith(CountCall(HostOp::Read))) return -1;
  ssize_t got;
  do got = read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  return got;
}

// Writes all of it unless the device refuses: a short result means the rest
// could not be written (errno tells why).
ssize_t HostWrite(int fd, const void* buffer, size_t count) {
  if (FailsWith(CountCall(HostOp::Write))) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t written = write(fd, bytes + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return done == 0 ? -1 : static_cast<ssize_t>(done);
    if (written == 0) break;
    done += static_cast<size_t>(written);
  }
  return static_cast<ssize_t>(done);
}

off_t HostSeek(int fd, off_t offset, int whence) {
  if (FailsWith(CountCall(HostOp::Seek))) return -1;
  return lseek(fd, offset, whence);
}

int HostTruncate(int fd, off_t length) {
  if (FailsWith(CountCall(HostOp::Truncate))) return -1;
  int result;
  do result = ftruncate(fd, length);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostFsync(int fd) {
  if (FailsWith(CountCall(HostOp::Fsync))) return -1;
  int result;
  do result = fsync(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

int HostRename(const char* from, const char* to) {
  if (FailsWith(CountCall(HostOp::Rename))) return -1;
  return rename(from, to);
}

// Linux releases the descriptor even when close is interrupted, so EINTR is
// not retried (a retry could close a descriptor opened meanwhile) and counts
// as closed.
int HostClose(int fd) {
  if (FailsWith(CountCall(HostOp::Close))) return -1;
  int result = close(fd);
  if (result < 0 && errno == EINTR) return 0;
  return result;
}

static bool ParseOp(const char* text, size_t length, HostOp& op) {
  static const char* const names[opCount] = {"open", "read", "write", "seek", "truncate", "fsync", "rename", "close"};
  for (int i = 0; i < opCount; ++i) {
    if (std::strlen(names[i]) == length && std::strncmp(names[i], text, length) == 0) {
      op = static_cast<HostOp>(i);
      return true;
    }
  }
  return false;
}

static bool ParsePositive(const char* text, size_t length, int& value) {
  if (length == 0 || length > 9) return false;
  value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value > 0;
}

// One fault "op:nth:errno"; several may be given, separated by commas.
static bool ParseFault(const char* text, size_t length) {
  const char* firstColon = static_cast<const char*>(std::memchr(text, ':', length));
  if (firstColon == nullptr) return false;
  size_t opLength = static_cast<size_t>(firstColon - text);
  const char* rest = firstColon + 1;
  size_t restLength = length - opLength - 1;
  const char* secondColon = static_cast<const char*>(std::memchr(rest, ':', restLength));
  if (secondColon == nullptr) return false;
  size_t nthLength = static_cast<size_t>(secondColon - rest);
  HostOp op;
  int nth;
  int hostErrno;
  if (!ParseOp(text, opLength, op) || !ParsePositive(rest, nthLength, nth) ||
      !ParsePositive(secondColon + 1, restLength - nthLength - 1, hostErrno))
    return false;
  InjectHostFault(op, nth, hostErrno);
  return true;
}

void InjectHostFaultFromEnvironment() {
  const char* setting = std::getenv("DOSHOST_FAULT");
  if (setting == nullptr) return;
  const char* start = setting;
  for (;;) {
    const char* end = std::strchr(start, ',');
    size_t length = end == nullptr ? std::strlen(start) : static_cast<size_t>(end - start);
    if (length > 0 && !ParseFault(start, length))
      std::fprintf(stderr, "DOSHOST_FAULT: \"%.*s\" is not op:nth:errno; ignored\n", static_cast<int>(length), start);
    if (end == nullptr) break;
    start = end + 1;
  }
}
