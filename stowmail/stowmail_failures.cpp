#include "stowmail/stowmail_failures.h"

#include <cerrno>
#include <unistd.h>

#include "doshost/files/file_failures.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "stowmail/stowmail.h"

static bool DiskFull(const HostFailure& failure) {
  return failure.code == ErrDiskWrite || failure.hostErrno == ENOSPC || failure.hostErrno == EDQUOT ||
         failure.hostErrno == EFBIG;
}

// A failure that names no file is about the file in hand: the archive from
// its opening on, the hand-off file before.
static std::string FileMeant(const StowmailRun& run, const HostFailure& failure) {
  if (failure.code == ErrHeapOverflow || run.step == StowmailStep::Starting) return "";
  if (run.step == StowmailStep::Archiving) return HostNameOf(Text(run.archivePath));
  return HandoffName(run);
}

void StowmailFailureWords(const void* context, const HostFailure& failure, FailureLine& line) {
  const StowmailRun& run = *static_cast<const StowmailRun*>(context);
  AddFileAndWhatHappened(failure, FileMeant(run, failure), line);
  // The exit hook takes this run's block off the archive again.
  line.Add("; nothing was archived");
  switch (failure.code) {
    case ErrFileNotFound:
      line.Add("; check the hand-off file (argument 1)");
      break;
    case ErrPathNotFound:
      line.Add("; check the archive directory (argument 2) and the packet name (line 7)");
      break;
    case ErrAccessDenied:
      line.Add("; check the permissions of the files and of the archive directory");
      break;
    default:
      if (DiskFull(failure)) line.Add("; make room on the disk and archive the message again");
  }
}

void SayReaderNotActive() {
  Notice("Qmail DeLuxe2 is not active (BIOS_ICA is not D2); nothing was archived; "
         "stowmail runs only when the reader, or a script in its place, starts it");
}
