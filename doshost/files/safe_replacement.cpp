#include "doshost/files/safe_replacement.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/hard_link_copy.h"
#include "doshost/files/in_place_undo.h"
#include "doshost/files/list_mode.h"
#include "doshost/files/replace_by_rename.h"
#include "doshost/files/safe_open.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

static void CloseIfOpen(int& fd) {
  if (fd >= 0) HostClose(fd);
  fd = -1;
}

// Everything the replacement holds given back; the target was never touched.
static void Abandon(RecordFile& file) {
  RemoveTemporary(file);
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  CloseIfOpen(file.dirFd);
  file.replacing = false;
}

static HostFailure AbandonWith(RecordFile& file, HostFailure failure) {
  Abandon(file);
  return failure;
}

// Mode, owner, group and extended attributes of the old file; the mode kept
// within what the source allows (list_mode.h). Another user's file (in a
// group directory) gives nothing: its mode is no choice of the user's, and
// would open the user's list to others.
static HostFailure TakeOverAttributes(RecordFile& file, const struct stat* old) {
  if (old != nullptr && old->st_uid != geteuid() && geteuid() != 0) old = nullptr;
  mode_t mode;
  if (old != nullptr) {
    // The owner can only be kept by a privileged user; a failure there
    // leaves the file to its writer, as any new file.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) HostFchown(file.fd, old->st_uid, old->st_gid);
    if (HostCopyXattrs(file.originalFd, file.fd) != 0) return CallFailed("xattr", errno, file.targetPath);
    mode = old->st_mode & 07777;
  } else {
    struct stat made;
    if (HostFstat(file.fd, &made) != 0) return CallFailed("stat", errno, file.targetPath);
    mode = made.st_mode & 07777;
  }
  mode_t within = ModeWithin(mode, file.modeAtMost);
  if (within == mode && old == nullptr) return NoFailure();
  if (HostFchmod(file.fd, within) != 0) return CallFailed("chmod", errno, file.targetPath);
  return NoFailure();
}

HostFailure StartReplacement(RecordFile& file, const RecordFile* source) {
  file.position = 0;
  file.size = 0;
  file.fd = file.originalFd = file.dirFd = -1;
  file.tempName.clear();
  file.tempPath.clear();
  file.copyBack = false;
  file.inPlace = false;
  file.otherNamesKeepOld = false;
  file.modeAtMost = source != nullptr ? (source->mode & 0777) : noModeLimit;
  std::string hostPath;
  DosError resolved = ResolveDosPath(file.name, hostPath);
  if (resolved != ErrNone) return HostFailure{resolved, 0, "open", file.name, {}};
  OpenRequest request;
  request.access = O_WRONLY;
  request.mustExist = false;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened);
  if (failure.Failed()) {
    if (failure.hostErrno == ENOENT) failure.code = ErrPathNotFound;
    return failure;
  }
  failure = PutBackInterruptedCopy(opened);
  if (failure.Failed()) return failure;
  bool keepIt = source != nullptr && opened.fd.IsOpen() && source->device == opened.file.st_dev &&
                source->inode == opened.file.st_ino;
  struct stat old = opened.file;
  bool existing = opened.fd.IsOpen() && !keepIt;
  if (keepIt) {
    // The name stands for the file being converted (ZV2.CFG a link to
    // ZV.CFG, or a second name of it): the name itself gets the new file.
    file.targetPath = hostPath;
    size_t slash = hostPath.rfind('/');
    file.targetName = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    UniqueFd dir;
      HostFailure dirOpened = OpenDirectoryPath(DirectoryOf(hostPath), dir);
    if (dirOpened.Failed()) return AbandonWith(file, dirOpened);
    file.dirFd = dir.Release();
  } else {
    file.targetPath = opened.Path();
    file.targetName = opened.name;
    file.dirFd = opened.ownedDir.Release();
    if (existing) {
      file.originalFd = opened.fd.Release();
      // More than one name: every name must show the new list, unless
      // others may make names here.
      bool shared = DirectoryIsShared(opened.directory);
      file.copyBack = old.st_nlink > 1 && !shared;
      file.otherNamesKeepOld = old.st_nlink > 1 && shared;
    }
  }

  HostFailure made = OpenTemporary(file);
  // A refusal of the door counts as one of the directory's.
  int temporaryErrno = made.Failed() && made.hostErrno == 0 ? EACCES : made.hostErrno;
  if (made.Failed() && (temporaryErrno == EACCES || temporaryErrno == EPERM)) {
    // No new file in this directory: a plain file of one name that we may
    // write is rewritten in place instead.
    bool plain = existing && !file.copyBack && old.st_nlink == 1;
    if (plain && StartInPlace(file, old)) {
      file.replacing = true;
      return NoFailure();
    }
  }
  if (made.Failed()) {
    if (temporaryErrno == ENOENT) made.code = ErrPathNotFound;
    return AbandonWith(file, made);
  }
  file.replacing = true;
  failure = TakeOverAttributes(file, existing ? &old : nullptr);
  if (failure.Failed()) return AbandonWith(file, failure);
  return NoFailure();
}

void RewriteRecordFileSafely(RecordFile& file, const RecordFile* source, const Here& where) {
  HostFailure failure = StartReplacement(file, source);
  if (failure.Failed()) FailOpening(failure, true, where);
}

HostFailure FinishReplacementOf(RecordFile& file) {
  if (file.inPlace) {
    HostFailure failure = FinishInPlace(file);
    CloseIfOpen(file.dirFd);
    if (failure.Failed()) DropReplacement(file);
    return failure;
  }
  if (HostFsync(file.fd) != 0) return AbandonWith(file, CallFailed("fsync", errno, file.targetPath));
  HostFailure failure = file.copyBack ? CopyIntoEveryName(file) : RenameIntoPlace(file);
  if (failure.Failed() && !FailedAfterCommit(failure)) return AbandonWith(file, failure);
  // A named new file that was copied into the old one is of no more use.
  if (file.copyBack) RemoveTemporary(file);
  if (file.otherNamesKeepOld && !failure.Failed()) {
    NoticeAtEnd(file.targetPath + " has other names in a directory others may write; they keep the old list");
  }
  file.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  CloseIfOpen(file.dirFd);
  return failure;
}

bool FailedAfterCommit(const HostFailure& failure) { return failure.Failed() && failure.done; }

void FinishReplacement(RecordFile& file, const Here& where) {
  HostFailure failure = FinishReplacementOf(file);
  if (failure.Failed()) FailWith(failure, where);
}

void DropReplacement(RecordFile& file) {
  if (file.inPlace) {
    DropInPlace(file);
    file.replacing = false;
  }
  if (file.replacing) RemoveTemporary(file);
  file.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(file.originalFd);
  CloseIfOpen(file.dirFd);
}
