#include "doshost/files/record_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/file_failures.h"
#include "doshost/calls/host_io.h"
#include "doshost/files/hard_link_copy.h"
#include "doshost/files/safe_open.h"

void AssignRecordFile(RecordFile& file, std::string_view name, uint16_t recordSize) {
  file = RecordFile{};
  file.name = std::string(name);
  file.recordSize = recordSize;
}

// The byte position and the size are kept here rather than asked of the host
// before every record: the file is this program's alone while it is open.
static void OpenRecordFile(RecordFile& file, int access, const Here& where) {
  std::string hostPath = HostPathOf(file.name, where);
  OpenRequest request;
  request.access = access;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened, where);
  if (failure.Failed()) ReportFailure(OpeningFailed(failure, false));
  // A list that a crash caught while it was rewritten in place is put back
  // before anything reads it.
  bool putBack = false;
  if (access != O_RDONLY) failure = PutBackInterruptedCopy(opened, where, &putBack);
  if (failure.Failed()) ReportFailure(failure);
  if (putBack && HostFstat(opened.fd.Get(), &opened.file) != 0)
    ReportFailure(CallFailed("fstat", errno, hostPath, where));
  file.fd = opened.fd.Release();
  file.device = opened.file.st_dev;
  file.inode = opened.file.st_ino;
  file.mode = opened.file.st_mode;
  file.position = 0;
  file.size = opened.file.st_size;
}

void ResetRecordFile(RecordFile& file, const Here& where) { OpenRecordFile(file, O_RDWR, where); }

void ResetRecordFileForReading(RecordFile& file, const Here& where) { OpenRecordFile(file, O_RDONLY, where); }

// Error 100: the file ends inside a record.
static HostFailure EndsInsideARecord(const RecordFile& file, const Here& where) {
  return RecordsNotWhole(HostNameOf(file.name), static_cast<uint64_t>(file.size), file.recordSize, where);
}

void ReadRecord(RecordFile& file, void* record, const Here& where) {
  uint8_t* bytes = static_cast<uint8_t*>(record);
  size_t done = 0;
  while (done < file.recordSize) {
    ssize_t got = HostRead(file.fd, bytes + done, file.recordSize - done);
    if (got < 0) ReportFailure(CallFailedOn("read", errno, file.name, where));
    if (got == 0) ReportFailure(EndsInsideARecord(file, where));
    done += static_cast<size_t>(got);
  }
  file.position += file.recordSize;
}

size_t ReadRecords(RecordFile& file, void* records, size_t maxCount, const Here& where) {
  off_t left = file.size - file.position;
  size_t whole = static_cast<size_t>(left / file.recordSize);
  size_t count = std::min(maxCount, std::max<size_t>(whole, 1));
  size_t want = count * file.recordSize;
  uint8_t* bytes = static_cast<uint8_t*>(records);
  size_t done = 0;
  while (done < want) {
    ssize_t got = HostRead(file.fd, bytes + done, want - done);
    if (got < 0) ReportFailure(CallFailedOn("read", errno, file.name, where));
    if (got == 0) ReportFailure(EndsInsideARecord(file, where));
    done += static_cast<size_t>(got);
  }
  file.position += static_cast<off_t>(want);
  return count;
}

HostFailure WriteRecordsOrSay(RecordFile& file, const void* records, size_t count, const Here& where) {
  size_t want = count * file.recordSize;
  ssize_t written = HostWrite(file.fd, records, want);
  if (written < 0) return CallFailedOn("write", errno, file.name, where);
  if (static_cast<size_t>(written) < want) {
    // Only whole records stay: the part of one that fitted is taken off.
    off_t whole = file.position + static_cast<off_t>(static_cast<size_t>(written) / file.recordSize * file.recordSize);
    HostTruncate(file.fd, whole);
    return CallFailedOn("write", ENOSPC, file.name, where);
  }
  file.position += static_cast<off_t>(want);
  if (file.position > file.size) file.size = file.position;
  return NoFailure();
}

void WriteRecords(RecordFile& file, const void* records, size_t count, const Here& where) {
  HostFailure failure = WriteRecordsOrSay(file, records, count, where);
  if (failure.Failed()) ReportFailure(failure);
}

bool RecordFileAtEnd(const RecordFile& file) { return file.position >= file.size; }

void CloseRecordFile(RecordFile& file, const Here& where) {
  int fd = file.fd;
  file.fd = -1;
  if (HostClose(fd) != 0) ReportFailure(CallFailedOn("close", errno, file.name, where));
}

void ReleaseRecordFile(RecordFile& file) {
  if (file.fd >= 0) HostClose(file.fd);
  file.fd = -1;
}
