// ZVCONV: converts the first version's ZV.CFG in the current directory into
// ZV2.CFG, record for record, showing nothing and asking nothing.
#pragma once

// With --help or --version as the only argument: prints the usage or the
// version and ends with 0. Any other arguments are ignored.
void AnswerHelpOrVersion();

// The whole conversion; ends with 0, or with the failure report of the first
// file operation that fails.
[[noreturn]] void RunZvconv();
