#include "doshost/files/file_failures.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"

HostFailure OpenFailed(int hostErrno, bool creating, const std::string& hostPath, const Here& where) {
  if (hostErrno == ENOENT && creating) {
    HostFailure failure = Refused(ErrPathNotFound, DirectoryOf(hostPath), "no such directory", where);
    failure.call = "open";
    return failure;
  }
  return CallFailed("open", hostErrno, hostPath, where);
}

// Each directory on the way, from the first, is looked up as the resolver
// would; the first that is not there (or is no directory) is the one named.
HostFailure PathFailed(std::string_view name, DosError code, const Here& where) {
  // For C:\A\B\F.TXT this tries C: (skipped), C:\A and C:\A\B; the part after the last separator
  // is not tried.
  for (size_t end = name.find_first_of("\\/"); end != std::string_view::npos;
       end = name.find_first_of("\\/", end + 1)) {
    std::string_view directory = name.substr(0, end);
    if (directory.empty() || directory.back() == ':') continue;  // the root, a drive
    std::string hostPath;
    std::string shown(directory);
    if (ResolveDosPath(directory, hostPath) != ErrNone) return Refused(code, shown, "cannot be followed", where);
    struct stat st;
    // The resolver accepts a missing last part, so its success does not yet mean that the
    // directory exists.
    if (HostStat(hostPath.c_str(), &st) != 0) return Refused(code, shown, "no such directory", where);
    if (!S_ISDIR(st.st_mode)) return Refused(code, shown, "is not a directory", where);
  }
  // Reached when no directory on the way is at fault, as with a last part over 255 bytes.
  return Refused(code, std::string(name), "the name cannot be used", where);
}

HostFailure RecordsNotWhole(std::string name, uint64_t size, size_t recordSize, const Here& where) {
  std::string found = "is " + std::to_string(size) + " bytes, not a whole number of " + std::to_string(recordSize) +
                      "-byte records";
  return Refused(ErrDiskRead, std::move(name), std::move(found), where);
}

std::string HostNameOf(std::string_view dosName) {
  std::string hostPath;
  if (ResolveDosPath(dosName, hostPath) != ErrNone) return std::string(dosName);
  return hostPath;
}

HostFailure CallFailedOn(const char* call, int hostErrno, std::string_view dosName, const Here& where) {
  return CallFailed(call, hostErrno, HostNameOf(dosName), where);
}

HostFailure FindHostPath(std::string_view name, std::string& hostPath, const Here& where) {
  DosError result = ResolveDosPath(name, hostPath);
  if (result != ErrNone) return PathFailed(name, result, where);
  return NoFailure();
}

std::string HostPathOf(std::string_view name, const Here& where) {
  std::string hostPath;
  HostFailure failure = FindHostPath(name, hostPath, where);
  if (failure.Failed()) ReportFailure(failure);
  return hostPath;
}

HostFailure OpeningFailed(const HostFailure& failure, bool creating) {
  if (failure.hostErrno == 0) return failure;
  return OpenFailed(failure.hostErrno, creating, failure.file, failure.where);
}
