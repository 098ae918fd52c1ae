// DOS record files (ZV2.CFG, ZV.CFG): whole records, one or a block of them
// a call, no buffer of the file's own.
// Every operation tests its result at once and ends the program with the
// run-time failure report on an error, naming the caller's location.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "doshost/errors/host_failure.h"
#include "doshost/process/failure_report.h"

struct RecordFile {
  std::string name;       // the DOS name as bound
  uint16_t recordSize = 0;
  int fd = -1;         // the file read, or the new file being written
  off_t position = 0;  // byte position of the next record
  off_t size = 0;      // the file's size
  // The file that ResetRecordFile opened.
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
};

void AssignRecordFile(RecordFile& file, std::string_view name, uint16_t recordSize);
// Opens an existing file for reading and writing, as safe_open.h says: a
// planted link, a FIFO, a device or a directory is refused with 5.
void ResetRecordFile(RecordFile& file, const Here& where = Here::current());
// The same for reading only (a list that is only converted).
void ResetRecordFileForReading(RecordFile& file, const Here& where = Here::current());
// Reads one record; fewer bytes than a record is error 100.
void ReadRecord(RecordFile& file, void* record, const Here& where = Here::current());
// Reads up to maxCount whole records into records; returns how many. Called
// with records left, it reads at least one; fewer bytes than one record is
// error 100.
size_t ReadRecords(RecordFile& file, void* records, size_t maxCount, const Here& where = Here::current());
// Writes count records in one call; fewer bytes is error 101, and only whole
// records stay in the file. The first returns the failure to a caller that
// can still keep its data.
HostFailure WriteRecordsOrSay(RecordFile& file, const void* records, size_t count, const Here& where = Here::current());
void WriteRecords(RecordFile& file, const void* records, size_t count, const Here& where = Here::current());
// True when the byte position has reached the file size.
bool RecordFileAtEnd(const RecordFile& file);
// Closes a file opened by ResetRecordFile (a new one is finished by its
// replacement, safe_replacement.h).
void CloseRecordFile(RecordFile& file, const Here& where = Here::current());
// Closes what a file that a run left open on the way holds, without a report.
void ReleaseRecordFile(RecordFile& file);
