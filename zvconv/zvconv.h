// ZVCONV: converts the first version's ZV.CFG in the current directory into
// ZV2.CFG, record for record, showing nothing and asking nothing.
#pragma once

// The whole conversion; ends with 0, or with the failure report of the first
// file operation that fails.
[[noreturn]] void RunZvconv();
// The conversion after the console start-up, so that tests can run it in-process.
[[noreturn]] void ConvertLegacyFile();
