#include "zvconv/zvconv_failures.h"

#include <cerrno>


static bool DiskFull(const HostFailure& failure) {
  return failure.code == ErrDiskWrite || failure.hostErrno == ENOSPC || failure.hostErrno == EDQUOT ||
         failure.hostErrno == EFBIG;
}

// A failure that names no file: only ZV.CFG is read as records, and every
// opening of ZV.CFG names it, so the rest is about making ZV2.CFG, but for
// a fault of the device, which may be either.
static const char* FileMeant(const HostFailure& failure) {
  if (failure.code == ErrDiskRead) return "ZV.CFG";
  if (failure.code == ErrHeapOverflow || failure.code == ErrGeneralFailure) return "";
  return "ZV2.CFG";
}

static bool IsLegacyFile(std::string_view file) {
  return file.size() >= 6 && file.substr(file.size() - 6) == "ZV.CFG" &&
         (file.size() == 6 || file[file.size() - 7] == '/');
}

void ZvconvFailureWords(const void*, const HostFailure& failure, FailureLine& line) {
  AddFileAndWhatHappened(failure, FileMeant(failure), line);
  // ZV2.CFG takes the place of the old one only when the whole list is on
  // the disk, so a failed run never changed it, but for a step after that.
  line.Add(failure.done ? "; the new ZV2.CFG is in place" : "; ZV2.CFG is as it was");
  if (failure.code == ErrFileNotFound && IsLegacyFile(failure.file)) {
    line.Add("; run zvconv in the directory that holds ZV.CFG");
  } else if (failure.code == ErrAccessDenied && IsLegacyFile(failure.file)) {
    line.Add("; ZV.CFG must be readable (it is not changed)");
  } else if (failure.code == ErrAccessDenied) {
    line.Add("; making ZV2.CFG needs write permission on the directory");
  } else if (DiskFull(failure)) {
    line.Add("; make room on the disk and run zvconv again");
  }
}
