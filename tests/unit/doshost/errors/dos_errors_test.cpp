// The DOS error numbers, the failure report and the ways a program ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/text/fnv1a.h"
#include "tests/support/ends_by_throwing.h"

namespace {


// Runs body with standard output going to a file; returns what it wrote.
template <typename Body>
std::string CapturedStdout(Body body) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

off_t StdoutSize() { return lseek(STDOUT_FILENO, 0, SEEK_END); }

std::vector<int> hookOrder;
off_t stdoutSizeInHook = -1;
void FirstHook(void*) { hookOrder.push_back(1); }
void SecondHook(void*) {
  hookOrder.push_back(2);
  stdoutSizeInHook = StdoutSize();
}

class Ending : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExitHandler(ThrowProgramEnded);
    RunExitHooks();  // none left from elsewhere
    hookOrder.clear();
    stdoutSizeInHook = -1;
  }
  void TearDown() override { SetExitHandler(nullptr); }
};

}  // namespace

TEST(DosErrors, HostErrorsBecomeDosNumbers) {
  struct Case {
    int hostErrno;
    int dosError;
  };
  const Case cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},       {ETXTBSY, 5}, {EBUSY, 5},    {EROFS, 150},
      {EIO, 162},   {ENOSPC, 101}, {EDQUOT, 101},    {EFBIG, 101}, {ENOMEM, 203},
      // Anything else is a general failure of the device or the system.
      {ENXIO, 162}, {EINVAL, 162}, {EBADF, 162},     {0, 162},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFromErrno(c.hostErrno), c.dosError) << "errno " << c.hostErrno;
}

TEST(DosErrors, ReportHasThreeDigitsAndUpperCaseHex) {
  struct Case {
    int code;
    ErrorLocation at;
    const char* report;
  };
  const Case cases[] = {
      {2, {0x1A2B, 0x0042}, "Runtime error 002 at 1A2B:0042.\r\n"},
      {101, {0x0000, 0x0007}, "Runtime error 101 at 0000:0007.\r\n"},
      {203, {0xFFFF, 0xABCD}, "Runtime error 203 at FFFF:ABCD.\r\n"},
      {30, {0x00F0, 0x0F00}, "Runtime error 030 at 00F0:0F00.\r\n"},
  };
  for (const Case& c : cases) {
    char out[48];
    int length = FormatRunErrorReport(c.code, c.at, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.report);
  }
}

TEST_F(Ending, AReportRestoresFirstThenReportsAndEndsWithTheCode) {
  AddExitHook(FirstHook, nullptr);
  AddExitHook(SecondHook, nullptr);
  const std::source_location here = std::source_location::current();
  int code = -1;
  std::string out = CapturedStdout([&] {
    try {
      ReportFailure(Refused(ErrDiskWrite, "", "", here));
    } catch (const ProgramEnded& ended) {
      code = ended.code;
    }
  });
  EXPECT_EQ(code, 101);
  char expected[48];
  int length = FormatRunErrorReport(101, LocationOf(here), expected);
  EXPECT_EQ(out, std::string(expected, static_cast<size_t>(length)));
  EXPECT_EQ(hookOrder, (std::vector<int>{2, 1}));  // newest first
  EXPECT_EQ(stdoutSizeInHook, 0);                  // nothing reported yet
}

TEST_F(Ending, HostExitRunsTheHooksAndWritesNothing) {
  AddExitHook(FirstHook, nullptr);
  int code = -1;
  std::string out = CapturedStdout([&] {
    try {
      HostExit(0);
    } catch (const ProgramEnded& ended) {
      code = ended.code;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(hookOrder, (std::vector<int>{1}));
}

TEST_F(Ending, AHookRunsOnceAndARemovedHookNever) {
  AddExitHook(FirstHook, nullptr);
  AddExitHook(FirstHook, nullptr);  // a second registration is the same hook
  AddExitHook(SecondHook, nullptr);
  RemoveExitHook(SecondHook, nullptr);
  RunExitHooks();
  RunExitHooks();
  EXPECT_EQ(hookOrder, (std::vector<int>{1}));
}

TEST(EndingDeathTest, WithoutAHandlerTheProcessEndsWithTheCode) {
  EXPECT_EXIT(
      {
        SetExitHandler(nullptr);
        ReportFailure(Refused(ErrAccessDenied, "", ""));
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(
      {
        SetExitHandler(nullptr);
        HostExit(255);
      },
      ::testing::ExitedWithCode(255), "");
}

// The location names the source file by a number of its base name alone,
// whatever folder it was built from, and the line: so one call gives one
// report on every build, and calls in different files give different ones.
// Kept last: #line renames the rest of this file.
TEST(DosErrors, LocationNamesTheBaseNameAndTheLine) {
  struct Seen {
    const char* base;
    unsigned line;
    ErrorLocation at;
  };
  std::vector<Seen> seen;
#line 1234 "some/dir/editor.cpp"
  seen.push_back({"editor.cpp", 1234, LocationOf(std::source_location::current())});
#line 77 "C:\\SRC\\editor.cpp"
  seen.push_back({"editor.cpp", 77, LocationOf(std::source_location::current())});
#line 70000 "editor.cpp"
  seen.push_back({"editor.cpp", 70000, LocationOf(std::source_location::current())});
#line 12 "editor.cpp/stowmail.cpp"
  seen.push_back({"stowmail.cpp", 12, LocationOf(std::source_location::current())});
#line 12 "/build/record_file.cpp"
  seen.push_back({"record_file.cpp", 12, LocationOf(std::source_location::current())});
#line 12 "text_file.cpp"
  seen.push_back({"text_file.cpp", 12, LocationOf(std::source_location::current())});
#line 12 "a"
  seen.push_back({"a", 12, LocationOf(std::source_location::current())});
#line 12 "b"
  seen.push_back({"b", 12, LocationOf(std::source_location::current())});
  for (const Seen& one : seen) {
    SCOPED_TRACE(std::string(one.base) + ":" + std::to_string(one.line));
    EXPECT_EQ(one.at.offset, one.line & 0xFFFF);
    // The stable hash of the base name, the same on every build.
    EXPECT_EQ(one.at.segment, Fnv1a(std::string_view(one.base)) & 0xFFFF);
    for (const Seen& other : seen) {
      if (std::string_view(one.base) == other.base)
        EXPECT_EQ(one.at.segment, other.at.segment) << "the same file under " << other.line;
      else
        EXPECT_NE(one.at.segment, other.at.segment) << "also " << other.base;
    }
  }
}
