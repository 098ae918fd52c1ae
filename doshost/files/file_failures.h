// How a failed file call ends the run: the failure report with the DOS
// number for the host's errno, naming the caller's location.
#pragma once
#include <string>
#include <string_view>

#include "doshost/process/failure_report.h"

[[noreturn]] void FailWithErrno(int hostErrno, const Here& where);
// A missing file is 2 when opening, 3 when creating (a directory is missing).
[[noreturn]] void FailToOpen(int hostErrno, bool creating, const Here& where);
// The host path of a DOS name, or the failure report when it cannot be found.
std::string HostPathOf(std::string_view name, const Here& where);
// Opens (close on exec) or ends the run as FailToOpen says.
int OpenOrFail(const std::string& hostPath, int flags, const Here& where);
