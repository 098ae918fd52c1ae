// ZVCONV: converts the first version's ZV.CFG in the current directory into
// ZV2.CFG, record for record, showing nothing and asking nothing.
#pragma once
#include "doshost/console/console_backend.h"
#include "doshost/files/replacement_options.h"

// The whole run: the console start-up on what openConsole gives, then the
// conversion; returns 0, or ends with the failure report of the first file
// operation that fails.
int RunZvconv(ConsoleOpener openConsole);
// The conversion itself, so that tests and benchmarks can run it in-process.
int ConvertLegacyFile(const ReplacementOptions& options = ReplacementOptions{});
