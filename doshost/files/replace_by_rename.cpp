#include "doshost/files/replace_by_rename.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/stale_temporaries.h"
#include "doshost/files/unnamed_file.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"

// The named temporary files of this run, as plain character arrays, so
// that the exit hook can remove them without touching any storage.
constexpr int maxReplacements = 4;
struct PendingTemps {
  char paths[maxReplacements][PATH_MAX];
};
static PendingTemps pendingTemps;

static void RemovePendingTemps(void* pending) {
  for (auto& temp : static_cast<PendingTemps*>(pending)->paths) {
    if (temp[0] == '\0') continue;
    HostUnlink(temp);
    temp[0] = '\0';
  }
}

static bool RememberTemp(const std::string& tempPath) {
  if (tempPath.size() >= PATH_MAX) return false;
  for (auto& temp : pendingTemps.paths) {
    if (temp[0] != '\0') continue;
    ScopedSignalBlock held;
    std::memcpy(temp, tempPath.c_str(), tempPath.size() + 1);
    AddExitHook(RemovePendingTemps, &pendingTemps);
    return true;
  }
  return false;
}

static void ForgetTemp(const std::string& tempPath) {
  bool anyLeft = false;
  for (auto& temp : pendingTemps.paths) {
    if (temp[0] != '\0' && tempPath == temp) temp[0] = '\0';
    if (temp[0] != '\0') anyLeft = true;
  }
  if (!anyLeft) RemoveExitHook(RemovePendingTemps, &pendingTemps);
}

static std::string TempPathOf(const Replacement& replacement, const std::string& name) {
  std::string dir = DirectoryOf(replacement.targetPath);
  return dir == "/" ? "/" + name : dir + "/" + name;
}

HostFailure OpenTemporary(RecordFile& file, Replacement& replacement, const Here& where) {
  RemoveStaleTemporaries(replacement.dirFd, replacement.targetName);
  const std::string directory = DirectoryOf(replacement.targetPath);
  // Unnamed until the end, so that a kill leaves nothing.
  UniqueFd unnamed;
  if (replacement.options.unnamedTemporaryFiles) {
    HostFailure opening = OpenUnnamedFile(replacement.dirFd, 0666, "create", replacement.targetPath, unnamed, where);
    if (opening.Failed()) return opening;
  }
  if (unnamed.IsOpen()) {
    file.fd = unnamed.Release();
    return NoFailure();
  }
  for (unsigned attempt = 0; file.fd < 0; ++attempt) {
    std::string name = TemporaryNameFor(replacement.targetName, attempt);
    ScopedSignalBlock held;
    // A name someone planted (a link, a pipe) is never opened: only a file
    // made here and now is written.
    OpenRequest request;
    request.access = O_RDWR;
    request.create = true;
    request.exclusive = true;
    OpenedName opened;
    HostFailure failure = OpenInDirectory(replacement.dirFd, directory, name, request, opened, where);
    // Said of the list the new file is for: a user knows no temporary name.
    if (failure.Failed() && (failure.hostErrno != EEXIST || attempt == 100))
      return failure.hostErrno != 0 ? CallFailed("create", failure.hostErrno, replacement.targetPath, where) : failure;
    if (failure.Failed()) continue;
    file.fd = opened.fd.Release();
    replacement.tempName = name;
    replacement.tempPath = TempPathOf(replacement, name);
    if (!RememberTemp(replacement.tempPath)) return CallFailed("create", EMFILE, replacement.targetPath, where);
  }
  return NoFailure();
}

// Gives the unnamed temporary file a name of our own in the target's directory.
static HostFailure NameTemporary(const RecordFile& file, Replacement& replacement, const Here& where) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = TemporaryNameFor(replacement.targetName, attempt);
    ScopedSignalBlock held;
    if (HostLinkOpenFile(file.fd, replacement.dirFd, name.c_str()) == 0) {
      replacement.tempName = name;
      replacement.tempPath = TempPathOf(replacement, name);
      return RememberTemp(replacement.tempPath) ? NoFailure()
                                                : CallFailed("link", EMFILE, replacement.targetPath, where);
    }
    if (errno != EEXIST || attempt == 100) return CallFailed("link", errno, replacement.targetPath, where);
  }
}

void RemoveTemporary(Replacement& replacement) {
  if (replacement.tempName.empty() || replacement.dirFd < 0) return;
  HostUnlinkAt(replacement.dirFd, replacement.tempName.c_str());
  ForgetTemp(replacement.tempPath);
  replacement.tempName.clear();
}

HostFailure RenameIntoPlace(RecordFile& file, Replacement& replacement, const Here& where) {
  if (replacement.tempName.empty()) {
    HostFailure named = NameTemporary(file, replacement, where);
    if (named.Failed()) return named;
  }
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) return CallFailed("close", errno, replacement.tempPath, where);
  // From the rename on the new list is the list: a signal now must not
  // make the run say it failed.
  HoldEndingSignals();
  if (HostRenameAt(replacement.dirFd, replacement.tempName.c_str(), replacement.dirFd,
                   replacement.targetName.c_str()) != 0) {
    int renameErrno = errno;
    ReleaseEndingSignals();
    if (renameErrno == EPERM || renameErrno == EACCES)
      return Refused(ErrAccessDenied, replacement.targetPath,
                     "can't be replaced here (the directory refuses the rename)", where);
    return CallFailed("rename", renameErrno, replacement.targetPath, where);
  }
  ForgetTemp(replacement.tempPath);
  replacement.tempName.clear();
  // Flushes the directory, so that the rename survives a power loss. A file
  // system that cannot flush a directory is no failure: the file is in place.
  if (HostFsync(replacement.dirFd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    HostFailure failure = CallFailed("fsync", errno, replacement.targetPath, where);
    failure.found = "holds the new list, but it may not survive a crash: its directory could not be flushed";
    failure.done = true;
    return failure;
  }
  return NoFailure();
}
