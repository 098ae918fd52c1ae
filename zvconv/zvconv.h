// ZVCONV: converts the first version's ZV.CFG in the current directory into
// ZV2.CFG, record for record, showing nothing and asking nothing.
#pragma once

// The whole conversion after the console start-up; returns 0, or ends with
// the failure report of the first file operation that fails.
int RunZvconv();
// The conversion itself, so that tests and benchmarks can run it in-process.
int ConvertLegacyFile();
