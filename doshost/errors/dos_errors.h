// The DOS error numbers the programs report, and the host errno behind each.
#pragma once

enum DosError : int {
  ErrNone = 0,  // the call did what was asked
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrTooManyOpenFiles = 4,
  ErrAccessDenied = 5,
  ErrDiskRead = 100,
  ErrDiskWrite = 101,
  ErrInvalidNumber = 106,
  ErrWriteProtected = 150,
  ErrDriveNotReady = 152,
  ErrGeneralFailure = 162,
  ErrHeapOverflow = 203,
};

// Maps a host errno to the DOS error number a program reports for it.
// ENOENT maps to 2; the path resolver reports 3 itself when a directory
// on the way is missing.
DosError DosErrorFromErrno(int hostErrno);
