#include "zvconfig/editor_failures.h"

#include <cerrno>

#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/process/failure_report.h"
#include "zvconfig/editor.h"

static bool DiskFull(const HostFailure& failure) {
  return failure.code == ErrDiskWrite || failure.hostErrno == ENOSPC || failure.hostErrno == EDQUOT ||
         failure.hostErrno == EFBIG;
}

void EditorFailureWords(const void* context, const HostFailure& failure, FailureLine& line) {
  const EditorState& editor = *static_cast<const EditorState*>(context);
  std::string list = HostNameOf(editor.fileName);
  AddFileAndWhatHappened(failure, failure.code == ErrHeapOverflow ? "" : list, line);
  // A list is replaced only once the whole new one is on the disk.
  if (failure.done) {
    line.Add("; the list was saved");
  } else {
    line.Add(editor.saveRequested ? "; ZV2.CFG is as it was, the edits were not saved" : "; nothing was changed");
  }
  if (failure.code == ErrPathNotFound) {
    line.Add("; give the directory that holds ZV2.CFG, or none for the current one");
  } else if (failure.code == ErrAccessDenied) {
    line.Add("; check the permissions of ZV2.CFG and of its directory");
  } else if (DiskFull(failure)) {
    line.Add("; make room on the disk first");
  }
}

void RequireListDirectory(const EditorState& editor) {
  std::string hostPath;
  HostFailure failure = FindHostPath(editor.fileName, hostPath, Here::current());
  if (failure.Failed()) ReportFailure(failure);
}
