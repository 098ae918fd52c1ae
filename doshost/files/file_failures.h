// What a failed file call says about itself: the DOS number for the host's
// errno, the caller's location and, where known, the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doshost/errors/host_failure.h"
#include "doshost/process/failure_report.h"

// A failed open of hostPath: a missing file is 2 when opening it; when
// creating, the host says ENOENT only because a directory on the way is
// missing, which is 3 and names that directory.
HostFailure OpenFailed(int hostErrno, bool creating, const std::string& hostPath, const Here& where);
// The DOS name that cannot be followed to its file (ResolveDosPath gave
// code): names the first directory on the way that is missing or is none.
HostFailure PathFailed(std::string_view name, DosError code, const Here& where);

// A record file whose size is no whole number of records: error 100, with
// the sizes in words.
HostFailure RecordsNotWhole(std::string name, uint64_t size, size_t recordSize, const Here& where);
// The host path a DOS name stands for, as a user of the host names it; the
// name as given when it cannot be followed.
std::string HostNameOf(std::string_view dosName);
// A failed call on the file of a DOS name, named as the host names it.
HostFailure CallFailedOn(const char* call, int hostErrno, std::string_view dosName, const Here& where);


// The host path of a DOS name, or what stands in the way.
HostFailure FindHostPath(std::string_view name, std::string& hostPath, const Here& where);

// The host path of a DOS name, or the failure report when it cannot be found.
std::string HostPathOf(std::string_view name, const Here& where);
// An opening that failed (safe_open.h), as the program reports it: a failed
// call as OpenFailed says, naming the file; a refusal with its number and
// what it found.
HostFailure OpeningFailed(const HostFailure& failure, bool creating);
