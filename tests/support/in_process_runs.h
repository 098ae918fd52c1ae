// Whole runs of ZVCONV and STOWMAIL in-process, for the fault walks and the
// bad-input tests: the exit code and standard output of each run, with what
// a run that ended on the way left open closed again.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "doshost/files/locked_append.h"
#include "doshost/files/replacement_options.h"

struct ProgramOutcome {
  int code;
  std::string out;  // standard output: the failure report, if any
  std::string err;  // standard error: the failure in words, if any
};

// ZVCONV's conversion in dir (made the current directory for the run).
ProgramOutcome RunZvconvIn(const std::filesystem::path& dir, const ReplacementOptions& replacement = {});
// STOWMAIL with the two arguments, the reader active; the screen is the test
// console; options as the test chooses how the archive is appended to.
ProgramOutcome RunStowmailWith(const std::string& handoffArgument, const std::string& archiveArgument,
                               const AppendOptions& options = AppendOptions{});

// The failure report's number, or -1 when out is not exactly one report.
int ReportedCode(const std::string& out);

std::set<int> OpenDescriptors();
// A program that ends on the way leaves its files open, as the end of its
// process would close them; in-process they are closed here.
void CloseDescriptorsOpenedSince(const std::set<int>& before);
