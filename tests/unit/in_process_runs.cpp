/*
 * Runs the two programs in the test process and hands back their exit code and captured output.
 * Each run installs a throwing exit handler, so that an exit comes back as ProgramEnded, and
 * afterwards closes the descriptors the program left open and takes the handler out again.
 */
#include "tests/unit/in_process_runs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "doshost/dos_paths.h"
#include "doshost/program_args.h"
#include "doshost/run_error.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_console.h"
#include "stowmail/stowmail.h"
#include "zvconv/zvconv.h"

namespace fs = std::filesystem;

namespace {


}  // namespace

ProgramOutcome RunZvconvIn(const fs::path& dir) {
  fs::path previous = fs::current_path();
  fs::current_path(dir);
  UseTestConsole();
  SetProgramArgs(0, nullptr);
  SetExitHandler(ThrowProgramEnded);
  testing::internal::CaptureStdout();
  // Listed after the capture has begun, so the descriptors the capture holds count as already open
  // and are not closed with the program's own.
  std::set<int> fds = OpenDescriptors();
  int code = -1;
  ForgetDirectoryListings();
  try {
    code = ConvertLegacyFile();
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  }
  CloseDescriptorsOpenedSince(fds);
  SetExitHandler(nullptr);
  fs::current_path(previous);
  return ProgramOutcome{code, testing::internal::GetCapturedStdout()};
}

ProgramOutcome RunStowmailWith(const std::string& handoffArgument, const std::string& archiveArgument) {
  UseTestConsole();
  setenv("BIOS_ICA", "D2", 1);
  std::string program = "stowmail", arg1 = handoffArgument, arg2 = archiveArgument;
  char* argv[] = {program.data(), arg1.data(), arg2.data()};
  SetProgramArgs(3, argv);
  SetExitHandler(ThrowProgramEnded);
  testing::internal::CaptureStdout();
  std::set<int> fds = OpenDescriptors();
  int code = -1;
  ForgetDirectoryListings();
  try {
    code = ArchiveHandedOffMessage();
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  }
  CloseDescriptorsOpenedSince(fds);
  // The descriptors were closed by number behind these globals' backs; -1 keeps them from naming a
  // number that a later open may reuse.
  handoffFile.fd = -1;
  archiveFile.fd = -1;
  ReleaseFileBuffers();
  RemoveExitHook(RestoreArchiveOnExit);
  SetExitHandler(nullptr);
  unsetenv("BIOS_ICA");
  return ProgramOutcome{code, testing::internal::GetCapturedStdout()};
}

int ReportedCode(const std::string& out) {
  static const std::regex report("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  std::smatch match;
  // regex_match wants the report to be the whole output, so other text around it gives -1.
  // "Runtime error 002 at 0000:0000." with its CR LF gives 2.
  if (!std::regex_match(out, match, report)) return -1;
  return std::stoi(match[1].str());
}


// Asked of each number, so that the asking opens no descriptor itself.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  // F_GETFD fails on a number that is not open; descriptors from 1024 up are not seen.
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds.insert(fd);
  return fds;
}

void CloseDescriptorsOpenedSince(const std::set<int>& before) {
  for (int fd : OpenDescriptors())
    if (!before.contains(fd)) close(fd);
}
