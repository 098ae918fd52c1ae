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
  CloseIfOpen(file.replacement.originalFd);
  CloseIfOpen(file.replacement.dirFd);
  file.replacement.replacing = false;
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
    if (HostCopyXattrs(file.replacement.originalFd, file.fd) != 0) return CallFailed("xattr", errno, file.replacement.targetPath);
    mode = old->st_mode & 07777;
  } else {
    struct stat made;
    if (HostFstat(file.fd, &made) != 0) return CallFailed("stat", errno, file.replacement.targetPath);
    mode = made.st_mode & 07777;
  }
  mode_t within = ModeWithin(mode, file.replacement.modeAtMost);
  if (within == mode && old == nullptr) return NoFailure();
  if (HostFchmod(file.fd, within) != 0) return CallFailed("chmod", errno, file.replacement.targetPath);
  return NoFailure();
}

HostFailure StartReplacement(RecordFile& file, const RecordFile* source) {
  file.position = 0;
  file.size = 0;
  file.fd = file.replacement.originalFd = file.replacement.dirFd = -1;
  file.replacement.tempName.clear();
  file.replacement.tempPath.clear();
  file.replacement.copyBack = false;
  file.replacement.inPlace = false;
  file.replacement.otherNamesKeepOld = false;
  file.replacement.modeAtMost = source != nullptr ? (source->mode & 0777) : noModeLimit;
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
    file.replacement.targetPath = hostPath;
    size_t slash = hostPath.rfind('/');
    file.replacement.targetName = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    UniqueFd dir;
      HostFailure dirOpened = OpenDirectoryPath(DirectoryOf(hostPath), dir);
    if (dirOpened.Failed()) return AbandonWith(file, dirOpened);
    file.replacement.dirFd = dir.Release();
  } else {
    file.replacement.targetPath = opened.Path();
    file.replacement.targetName = opened.name;
    file.replacement.dirFd = opened.ownedDir.Release();
    if (existing) {
      file.replacement.originalFd = opened.fd.Release();
      // More than one name: every name must show the new list, unless
      // others may make names here.
      bool shared = DirectoryIsShared(opened.directory);
      file.replacement.copyBack = old.st_nlink > 1 && !shared;
      file.replacement.otherNamesKeepOld = old.st_nlink > 1 && shared;
    }
  }

  HostFailure made = OpenTemporary(file);
  // A refusal of the door counts as one of the directory's.
  int temporaryErrno = made.Failed() && made.hostErrno == 0 ? EACCES : made.hostErrno;
  if (made.Failed() && (temporaryErrno == EACCES || temporaryErrno == EPERM)) {
    // No new file in this directory: a plain file of one name that we may
    // write is rewritten in place instead.
    bool plain = existing && !file.replacement.copyBack && old.st_nlink == 1;
    if (plain && StartInPlace(file, old)) {
      file.replacement.replacing = true;
      return NoFailure();
    }
  }
  if (made.Failed()) {
    if (temporaryErrno == ENOENT) made.code = ErrPathNotFound;
    return AbandonWith(file, made);
  }
  file.replacement.replacing = true;
  failure = TakeOverAttributes(file, existing ? &old : nullptr);
  if (failure.Failed()) return AbandonWith(file, failure);
  return NoFailure();
}

void RewriteRecordFileSafely(RecordFile& file, const RecordFile* source, const Here& where) {
  HostFailure failure = StartReplacement(file, source);
  if (failure.Failed()) FailOpening(failure, true, where);
}

HostFailure FinishReplacementOf(RecordFile& file) {
  if (file.replacement.inPlace) {
    HostFailure failure = FinishInPlace(file);
    CloseIfOpen(file.replacement.dirFd);
    if (failure.Failed()) DropReplacement(file);
    return failure;
  }
  if (HostFsync(file.fd) != 0) return AbandonWith(file, CallFailed("fsync", errno, file.replacement.targetPath));
  HostFailure failure = file.replacement.copyBack ? CopyIntoEveryName(file) : RenameIntoPlace(file);
  if (failure.Failed() && !FailedAfterCommit(failure)) return AbandonWith(file, failure);
  // A named new file that was copied into the old one is of no more use.
  if (file.replacement.copyBack) RemoveTemporary(file);
  if (file.replacement.otherNamesKeepOld && !failure.Failed()) {
    NoticeAtEnd(file.replacement.targetPath + " has other names in a directory others may write; they keep the old list");
  }
  file.replacement.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(file.replacement.originalFd);
  CloseIfOpen(file.replacement.dirFd);
  return failure;
}

bool FailedAfterCommit(const HostFailure& failure) { return failure.Failed() && failure.done; }

void FinishReplacement(RecordFile& file, const Here& where) {
  HostFailure failure = FinishReplacementOf(file);
  if (failure.Failed()) FailWith(failure, where);
}

void DropReplacement(RecordFile& file) {
  if (file.replacement.inPlace) {
    DropInPlace(file);
    file.replacement.replacing = false;
  }
  if (file.replacement.replacing) RemoveTemporary(file);
  file.replacement.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(file.replacement.originalFd);
  CloseIfOpen(file.replacement.dirFd);
}
