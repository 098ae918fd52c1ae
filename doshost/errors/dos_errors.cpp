#include "doshost/errors/dos_errors.h"

#include <cerrno>

DosError DosErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case ENOENT:
      return ErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:  // a name that cannot be followed to its end is a path not found
      return ErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return ErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:  // a file in use
      return ErrAccessDenied;
    case EROFS:
      return ErrWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrDiskWrite;
    case ENOMEM:
      return ErrHeapOverflow;
    case EIO:
    default:
      // Whatever else the host reports is a fault of the device or the
      // system, not of the program's request: DOS calls that a general failure.
      return ErrGeneralFailure;
  }
}

