// How a failed file call ends the run: the failure report with the DOS
// number for the host's errno, naming the caller's location.
#pragma once
#include <string>
#include <string_view>

#include "doshost/errors/host_failure.h"
#include "doshost/process/failure_report.h"

[[noreturn]] void FailWithErrno(int hostErrno, const Here& where);
// A missing file is 2 when opening, 3 when creating (a directory is missing).
[[noreturn]] void FailToOpen(int hostErrno, bool creating, const Here& where);
// The host path of a DOS name, or the failure report when it cannot be found.
std::string HostPathOf(std::string_view name, const Here& where);
// An opening that failed: a refusal says in words what it found and ends
// with its number; a failed call ends as FailToOpen says.
[[noreturn]] void FailOpening(const HostFailure& failure, bool creating, const Here& where);

// What a failure found, in words: one line on standard error, the program,
// the file and what was found (and the host's words for a failed call).
// Nothing for a failure that found nothing to tell.
void SayFailure(const HostFailure& failure);
// The line, then the failure report with the failure's DOS number.
[[noreturn]] void FailWith(const HostFailure& failure, const Here& where);
