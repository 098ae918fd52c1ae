#include "doshost/files/in_place_undo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"

// In plain storage the exit hook can use without taking any.
static void PutOldListBack();
struct InPlaceUndo {
  int fd = -1;
  char* oldBytes = nullptr;
  off_t oldSize = 0;
};
static InPlaceUndo U;

static void ForgetInPlace() {
  RemoveExitHook(PutOldListBack);
  std::free(U.oldBytes);
  U = InPlaceUndo{};
}

static void PutOldListBack() {
  if (U.fd < 0) return;
  HostPwrite(U.fd, U.oldBytes, static_cast<size_t>(U.oldSize), 0);
  HostTruncate(U.fd, U.oldSize);
  HostFsync(U.fd);
  U.fd = -1;
}

bool StartInPlace(RecordFile& file, const struct stat& old) {
  if (U.fd >= 0 || old.st_size < 0) return false;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.originalFd);
  UniqueFd reader(HostOpen(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.IsOpen()) return false;
  size_t size = static_cast<size_t>(old.st_size);
  char* bytes = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (bytes == nullptr) return false;
  if (HostPread(reader.Get(), bytes, size, 0) != static_cast<ssize_t>(size)) {
    std::free(bytes);
    return false;
  }
  {
    ScopedSignalBlock held;
    U.oldBytes = bytes;
    U.oldSize = old.st_size;
    U.fd = file.originalFd;
    AddExitHook(PutOldListBack);
  }
  if (HostTruncate(file.originalFd, 0) != 0) {
    PutOldListBack();
    ForgetInPlace();
    return false;
  }
  file.fd = file.originalFd;
  file.originalFd = -1;
  file.inPlace = true;
  return true;
}

HostFailure FinishInPlace(RecordFile& file) {
  // A flush that fails puts the old list back, by the caller's end or here.
  HoldEndingSignals();
  if (HostFsync(file.fd) != 0) {
    HostFailure failure = CallFailed("fsync", errno, file.targetPath);
    ReleaseEndingSignals();
    return failure;
  }
  ForgetInPlace();
  file.inPlace = false;
  file.replacing = false;
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) return CallFailed("close", errno, file.targetPath);
  return NoFailure();
}

void DropInPlace(RecordFile& file) {
  if (!file.inPlace) return;
  PutOldListBack();
  ForgetInPlace();
  file.inPlace = false;
}
