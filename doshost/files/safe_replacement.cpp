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
static void Abandon(RecordFile& file, Replacement& replacement) {
  RemoveTemporary(replacement);
  CloseIfOpen(file.fd);
  CloseIfOpen(replacement.originalFd);
  CloseIfOpen(replacement.dirFd);
  replacement.replacing = false;
}

static HostFailure AbandonWith(RecordFile& file, Replacement& replacement, HostFailure failure) {
  Abandon(file, replacement);
  return failure;
}

// Mode, owner, group and extended attributes of the old file; the mode kept
// within what the source allows (list_mode.h). Another user's file (in a
// group directory) gives nothing: its mode is no choice of the user's, and
// would open the user's list to others.
static HostFailure TakeOverAttributes(const RecordFile& file, const Replacement& replacement, const struct stat* old,
                                      const Here& where) {
  if (old != nullptr && old->st_uid != geteuid() && geteuid() != 0) old = nullptr;
  mode_t mode;
  if (old != nullptr) {
    // The owner can only be kept by a privileged user; a failure there
    // leaves the file to its writer, as any new file.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) HostFchown(file.fd, old->st_uid, old->st_gid);
    if (HostCopyXattrs(replacement.originalFd, file.fd) != 0)
      return CallFailed("xattr", errno, replacement.targetPath, where);
    mode = old->st_mode & 07777;
  } else {
    struct stat made;
    if (HostFstat(file.fd, &made) != 0) return CallFailed("stat", errno, replacement.targetPath, where);
    mode = made.st_mode & 07777;
  }
  mode_t within = ModeWithin(mode, replacement.modeAtMost);
  if (within == mode && old == nullptr) return NoFailure();
  if (HostFchmod(file.fd, within) != 0) return CallFailed("chmod", errno, replacement.targetPath, where);
  return NoFailure();
}

HostFailure StartReplacement(RecordFile& file, Replacement& replacement, const RecordFile* source, const Here& where) {
  file.position = 0;
  file.size = 0;
  file.fd = replacement.originalFd = replacement.dirFd = -1;
  replacement.tempName.clear();
  replacement.tempPath.clear();
  replacement.copyBack = false;
  replacement.inPlace = false;
  replacement.otherNamesKeepOld = false;
  replacement.modeAtMost = source != nullptr ? (source->mode & 0777) : noModeLimit;
  std::string hostPath;
  DosError resolved = ResolveDosPath(file.name, hostPath);
  if (resolved != ErrNone) return HostFailure{resolved, 0, "open", file.name, {}, where};
  OpenRequest request;
  request.access = O_WRONLY;
  request.mustExist = false;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened, where);
  if (failure.Failed()) {
    if (failure.hostErrno == ENOENT) failure.code = ErrPathNotFound;
    return failure;
  }
  failure = PutBackInterruptedCopy(opened, where);
  if (failure.Failed()) return failure;
  bool keepIt = source != nullptr && opened.fd.IsOpen() && source->device == opened.file.st_dev &&
                source->inode == opened.file.st_ino;
  struct stat old = opened.file;
  bool existing = opened.fd.IsOpen() && !keepIt;
  if (keepIt) {
    // The name stands for the file being converted (ZV2.CFG a link to
    // ZV.CFG, or a second name of it): the name itself gets the new file.
    replacement.targetPath = hostPath;
    size_t slash = hostPath.rfind('/');
    replacement.targetName = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    UniqueFd dir;
    HostFailure dirOpened = OpenDirectoryPath(DirectoryOf(hostPath), dir, where);
    if (dirOpened.Failed()) return AbandonWith(file, replacement, dirOpened);
    replacement.dirFd = dir.Release();
  } else {
    replacement.targetPath = opened.Path();
    replacement.targetName = opened.name;
    replacement.dirFd = opened.ownedDir.Release();
    if (existing) {
      replacement.originalFd = opened.fd.Release();
      // More than one name: every name must show the new list, unless
      // others may make names here.
      bool shared = DirectoryIsShared(opened.directory);
      replacement.copyBack = old.st_nlink > 1 && !shared;
      replacement.otherNamesKeepOld = old.st_nlink > 1 && shared;
    }
  }

  HostFailure made = OpenTemporary(file, replacement, where);
  // A refusal of the door counts as one of the directory's.
  int temporaryErrno = made.Failed() && made.hostErrno == 0 ? EACCES : made.hostErrno;
  if (made.Failed() && (temporaryErrno == EACCES || temporaryErrno == EPERM)) {
    // No new file in this directory: a plain file of one name that we may
    // write is rewritten in place instead.
    bool plain = existing && !replacement.copyBack && old.st_nlink == 1;
    if (plain && StartInPlace(file, replacement, old)) {
      replacement.replacing = true;
      return NoFailure();
    }
  }
  if (made.Failed()) {
    if (temporaryErrno == ENOENT) made.code = ErrPathNotFound;
    return AbandonWith(file, replacement, made);
  }
  replacement.replacing = true;
  failure = TakeOverAttributes(file, replacement, existing ? &old : nullptr, where);
  if (failure.Failed()) return AbandonWith(file, replacement, failure);
  return NoFailure();
}

void RewriteRecordFileSafely(RecordFile& file, Replacement& replacement, const RecordFile* source, const Here& where) {
  HostFailure failure = StartReplacement(file, replacement, source, where);
  if (failure.Failed()) ReportFailure(OpeningFailed(failure, true));
}

HostFailure FinishReplacementOf(RecordFile& file, Replacement& replacement, const Here& where) {
  if (replacement.inPlace) {
    HostFailure failure = FinishInPlace(file, replacement, where);
    CloseIfOpen(replacement.dirFd);
    if (failure.Failed()) DropReplacement(file, replacement);
    return failure;
  }
  if (HostFsync(file.fd) != 0)
    return AbandonWith(file, replacement, CallFailed("fsync", errno, replacement.targetPath, where));
  HostFailure failure =
      replacement.copyBack ? CopyIntoEveryName(file, replacement, where) : RenameIntoPlace(file, replacement, where);
  if (failure.Failed() && !FailedAfterCommit(failure)) return AbandonWith(file, replacement, failure);
  // A named new file that was copied into the old one is of no more use.
  if (replacement.copyBack) RemoveTemporary(replacement);
  if (replacement.otherNamesKeepOld && !failure.Failed()) {
    NoticeAtEnd(replacement.targetPath + " has other names in a directory others may write; they keep the old list");
  }
  replacement.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(replacement.originalFd);
  CloseIfOpen(replacement.dirFd);
  return failure;
}

bool FailedAfterCommit(const HostFailure& failure) { return failure.Failed() && failure.done; }

void FinishReplacement(RecordFile& file, Replacement& replacement, const Here& where) {
  HostFailure failure = FinishReplacementOf(file, replacement, where);
  if (failure.Failed()) ReportFailure(failure);
}

void DropReplacement(RecordFile& file, Replacement& replacement) {
  if (replacement.inPlace) {
    DropInPlace(replacement);
    replacement.replacing = false;
  }
  if (replacement.replacing) RemoveTemporary(replacement);
  replacement.replacing = false;
  CloseIfOpen(file.fd);
  CloseIfOpen(replacement.originalFd);
  CloseIfOpen(replacement.dirFd);
}
