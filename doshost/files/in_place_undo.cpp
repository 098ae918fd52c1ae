#include "doshost/files/in_place_undo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/list_mode.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"

// In plain storage the exit hook can use without taking any.
static void PutOldListBack(void* undo);
struct InPlaceUndo {
  int fd = -1;
  char* oldBytes = nullptr;
  off_t oldSize = 0;
  bool modeNarrowed = false;
  mode_t oldMode = 0;
};
static InPlaceUndo inPlaceUndo;

static void ForgetInPlace() {
  RemoveExitHook(PutOldListBack, &inPlaceUndo);
  std::free(inPlaceUndo.oldBytes);
  inPlaceUndo = InPlaceUndo{};
}

static void PutOldListBack(void* undo) {
  InPlaceUndo& old = *static_cast<InPlaceUndo*>(undo);
  if (old.fd < 0) return;
  HostPwrite(old.fd, old.oldBytes, static_cast<size_t>(old.oldSize), 0);
  HostTruncate(old.fd, old.oldSize);
  if (old.modeNarrowed) HostFchmod(old.fd, old.oldMode);
  HostFsync(old.fd);
  old.fd = -1;
}

bool StartInPlace(RecordFile& file, Replacement& replacement, const struct stat& old) {
  if (inPlaceUndo.fd >= 0 || old.st_size < 0) return false;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", replacement.originalFd);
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
    inPlaceUndo.oldBytes = bytes;
    inPlaceUndo.oldSize = old.st_size;
    inPlaceUndo.fd = replacement.originalFd;
    AddExitHook(PutOldListBack, &inPlaceUndo);
  }
  // The mode first: the new list is never readable with a wider one than
  // it may have.
  mode_t mode = ModeWithin(old.st_mode, replacement.modeAtMost);
  bool narrow = mode != (old.st_mode & 07777);
  if (narrow) {
    ScopedSignalBlock held;
    inPlaceUndo.modeNarrowed = true;
    inPlaceUndo.oldMode = old.st_mode & 07777;
  }
  if ((narrow && HostFchmod(replacement.originalFd, mode) != 0) || HostTruncate(replacement.originalFd, 0) != 0) {
    PutOldListBack(&inPlaceUndo);
    ForgetInPlace();
    return false;
  }
  file.fd = replacement.originalFd;
  replacement.originalFd = -1;
  replacement.inPlace = true;
  return true;
}

HostFailure FinishInPlace(RecordFile& file, Replacement& replacement, const Here& where) {
  // A flush that fails puts the old list back, by the caller's end or here.
  HoldEndingSignals();
  if (HostFsync(file.fd) != 0) {
    HostFailure failure = CallFailed("fsync", errno, replacement.targetPath, where);
    ReleaseEndingSignals();
    return failure;
  }
  ForgetInPlace();
  replacement.inPlace = false;
  replacement.replacing = false;
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) return CallFailed("close", errno, replacement.targetPath, where);
  return NoFailure();
}

void DropInPlace(Replacement& replacement) {
  if (!replacement.inPlace) return;
  PutOldListBack(&inPlaceUndo);
  ForgetInPlace();
  replacement.inPlace = false;
}
