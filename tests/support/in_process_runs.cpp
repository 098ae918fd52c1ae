#include "tests/support/in_process_runs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>

#include "doshost/files/dos_paths.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_console.h"
#include "stowmail/stowmail.h"
#include "stowmail/stowmail_failures.h"
#include "zvconv/zvconv.h"
#include "zvconv/zvconv_failures.h"

namespace fs = std::filesystem;

namespace {

// A run in-process that reached its commit point holds the ending signals
// until its exit, which here is no exit: they are given back after each
// test.
class ReleaseHeldSignals : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { ReleaseEndingSignals(); }
};
[[maybe_unused]] const bool releasedAfterEachTest = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ReleaseHeldSignals);
  return true;
}();

// A program's core with every end caught, standard output captured, and the
// descriptors that a run ended on the way left open closed again.
ProgramOutcome RunCore(const std::function<int()>& core) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::set<int> fds = OpenDescriptors();
  ForgetDirectoryListings();
  int code = -1;
  {
    EndsByThrowing throwing;
    try {
      code = core();
    } catch (const ProgramEnded& ended) {
      code = ended.code;
    }
  }
  CloseDescriptorsOpenedSince(fds);
  ReleaseEndingSignals();
  std::string out = testing::internal::GetCapturedStdout();
  return ProgramOutcome{code, out, testing::internal::GetCapturedStderr()};
}

}  // namespace

ProgramOutcome RunZvconvIn(const fs::path& dir, const ReplacementOptions& replacement) {
  fs::path previous = fs::current_path();
  fs::current_path(dir);
  UseTestConsole();
  SetProgramArgs(0, nullptr);
  SetFailureWords("zvconv", ZvconvFailureWords);
  ProgramOutcome outcome = RunCore([&replacement] { return ConvertLegacyFile(replacement); });
  // A run as another user may not enter the directory it was started in.
  std::error_code notBack;
  fs::current_path(previous, notBack);
  return outcome;
}

ProgramOutcome RunStowmailWith(const std::string& handoffArgument, const std::string& archiveArgument,
                               const AppendOptions& options) {
  UseTestConsole();
  setenv("BIOS_ICA", "D2", 1);
  std::string program = "stowmail", arg1 = handoffArgument, arg2 = archiveArgument;
  char* argv[] = {program.data(), arg1.data(), arg2.data()};
  SetProgramArgs(3, argv);
  StowmailRun stowmailRun;
  SetFailureWords("stowmail", StowmailFailureWords, &stowmailRun);
  ProgramOutcome outcome = RunCore([&] { return ArchiveHandedOffMessage(stowmailRun, options); });
  stowmailRun.handoffFile.fd = -1;
  stowmailRun.archiveFile.file.fd = -1;
  ReleaseFileBuffers(stowmailRun);
  SetFailureWords(nullptr, nullptr);  // the run they read is gone
  RemoveExitHook(RestoreArchiveOnExit, &stowmailRun.archiveFile);
  unsetenv("BIOS_ICA");
  return outcome;
}

int ReportedCode(const std::string& out) {
  static const std::regex report("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  std::smatch match;
  if (!std::regex_match(out, match, report)) return -1;
  return std::stoi(match[1].str());
}


// Asked of each number, so that the asking opens no descriptor itself.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds.insert(fd);
  return fds;
}

void CloseDescriptorsOpenedSince(const std::set<int>& before) {
  for (int fd : OpenDescriptors())
    if (!before.contains(fd)) close(fd);
}
