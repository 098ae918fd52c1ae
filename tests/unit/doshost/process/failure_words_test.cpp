// A failure in words: the file, what happened, and where it was looked for.
#include <gtest/gtest.h>

#include <errno.h>  // program_invocation_short_name
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>

#include "doshost/files/file_failures.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/failure_words.h"
#include "doshost/process/program_end.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

HostFailure Found(HostFailure failure, const char* found) {
  failure.found = found;
  return failure;
}

std::string Words(const HostFailure& failure, std::string_view fallback = "") {
  FailureLine line;
  AddFileAndWhatHappened(failure, fallback, line);
  return std::string(line.View());
}

TEST(FailureWords, FileAndWhatHappened) {
  std::string here = fs::current_path().string();
  struct Case {
    HostFailure failure;
    const char* fallback;
    std::string words;
  } cases[] = {
      {CallFailed("open", ENOENT, "ZV.CFG"), "", "ZV.CFG: no such file in " + here},
      {CallFailed("open", EACCES, "/srv/mail/ZV2.CFG"), "", "/srv/mail/ZV2.CFG: permission denied"},
      {CallFailed("write", ENOSPC, "out/ZV2.CFG"), "", "out/ZV2.CFG cannot be written: the disk is full"},
      {CallFailed("read", EIO, "A.ZV"), "", "A.ZV in " + here + " cannot be read: input/output error"},
      // What a failed call found, with the host's words for why.
      {Found(CallFailed("fsync", EIO, "/a/ZV2.CFG"), "holds the new list"), "",
       "/a/ZV2.CFG holds the new list (input/output error)"},
      {Refused(ErrAccessDenied, "/a/X.ZV", "belongs to another user"), "", "/a/X.ZV belongs to another user"},
      {CallFailed("open", EISDIR, "/x/A.ZV"), "", "/x/A.ZV is a directory"},
      // An errno of no table of its own: the system's words.
      {CallFailed("open", EXDEV, "/x/A.ZV"), "", "/x/A.ZV: Invalid cross-device link"},
      {RecordsNotWhole("ZV2.CFG", 221, 110, Here::current()), "",
       "ZV2.CFG is 221 bytes, not a whole number of 110-byte records"},
      // No file of its own: the one the program names, or none.
      {CallFailed("", ENOSPC, ""), "/a/ZV2.CFG", "/a/ZV2.CFG: the disk is full"},
      {Refused(ErrHeapOverflow, "", ""), "", "not enough memory"},
      {Refused(ErrDiskWrite, "", ""), "", "the disk is full"},
      // Bytes that would act on the terminal are shown as '?'.
      {CallFailed("open", ENOENT, "/x/\x1b[2J\n.TXT"), "", "/x/?[2J?.TXT: no such file"},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.failure, c.fallback), c.words);
}

// Every number the programs report has its row: a failure line's words and
// the short name QWKHANDOFF gives a STOWMAIL exit code.
TEST(FailureWords, EveryDosErrorHasItsWords) {
  for (DosError code : {ErrFileNotFound, ErrPathNotFound, ErrTooManyOpenFiles, ErrAccessDenied, ErrDiskRead,
                        ErrDiskWrite, ErrInvalidNumber, ErrWriteProtected, ErrDriveNotReady, ErrGeneralFailure,
                        ErrHeapOverflow}) {
    SCOPED_TRACE(static_cast<int>(code));
    DosErrorWords words = WordsOfDosError(code);
    EXPECT_STRNE(words.failure, "failed");
    ASSERT_NE(words.code, nullptr);
    EXPECT_STRNE(words.code, "");
  }
  EXPECT_STREQ(WordsOfDosError(7).failure, "failed");
  EXPECT_EQ(WordsOfDosError(7).code, nullptr);
}

TEST(FailureWords, ALineTooLongIsCutNotOverrun) {
  FailureLine line;
  std::string longName(2000, 'n');
  line.Add(longName);
  line.AddNumber(12345);
  EXPECT_EQ(line.length, sizeof line.text);
  EXPECT_EQ(line.View(), longName.substr(0, sizeof line.text));
  FailureLine number;
  number.AddNumber(0);
  number.AddNumber(18446744073709551615u);
  EXPECT_EQ(number.View(), "018446744073709551615");
}

// The directory named is the first on the way that is not there.
TEST(FailureWords, PathFailedNamesTheFirstMissingDirectory) {
  TempDir dir;
  fs::create_directory(dir.path / "Data");
  WriteFileBytes(dir.path / "Data" / "plain", "x");
  std::string base = dir.path.string();
  struct Case {
    std::string name;
    std::string file;
    const char* found;
  } cases[] = {
      {base + "/nothere/deeper/ZV2.CFG", base + "/nothere", "no such directory"},
      {base + "\\DATA\\nothere\\ZV2.CFG", base + "\\DATA\\nothere", "no such directory"},
      {base + "/data/plain/ZV2.CFG", base + "/data/plain", "is not a directory"},
  };
  for (const Case& c : cases) {
    HostFailure failure = PathFailed(c.name, ErrPathNotFound, Here::current());
    EXPECT_EQ(failure.code, ErrPathNotFound) << c.name;
    EXPECT_EQ(failure.file, c.file) << c.name;
    EXPECT_EQ(failure.found, c.found) << c.name;
  }
}

// Creating in a directory that is not there: 3, naming the directory.
TEST(FailureWords, OpenFailedWhenCreatingNamesTheDirectory) {
  HostFailure creating = OpenFailed(ENOENT, true, "/srv/none/A.ZV", Here::current());
  EXPECT_EQ(creating.code, ErrPathNotFound);
  EXPECT_EQ(Words(creating), "/srv/none: no such directory");
  HostFailure opening = OpenFailed(ENOENT, false, "/srv/none/A.ZV", Here::current());
  EXPECT_EQ(opening.code, ErrFileNotFound);
  EXPECT_EQ(Words(opening), "/srv/none/A.ZV: no such file");
}

// The form that returns says what failed and leaves the run going.
TEST(FailureWords, FindHostPathReturnsTheFailure) {
  TempDir dir;
  std::string hostPath;
  HostFailure found = FindHostPath(dir.File("none") + "/A.ZV", hostPath, Here::current());
  EXPECT_EQ(found.code, ErrPathNotFound);
  EXPECT_EQ(found.file, dir.File("none"));
  EXPECT_FALSE(FindHostPath(dir.File("A.ZV"), hostPath, Here::current()).Failed());
  EXPECT_EQ(hostPath, dir.File("A.ZV"));
}

void OutOfStorage(const void*, const HostFailure&, FailureLine& line) {
  line.Add("half a line");
  throw std::bad_alloc();
}

// Words that cannot be made still leave what happened.
TEST(FailureWords, WordsThatThrowFallBackToWhatHappened) {
  SetFailureWords("zvtest", OutOfStorage);
  FailureLine line;
  WordsOfFailure(Refused(ErrHeapOverflow, "", ""), line);
  SetFailureWords(nullptr, nullptr);
  EXPECT_EQ(line.View(), "zvtest: not enough memory");
}

void NameTheState(const void* context, const HostFailure&, FailureLine& line) {
  line.Add(*static_cast<const std::string*>(context));
}

// The words are made from the state the program handed over with them, as
// it is when the failure is put in words.
TEST(FailureWords, WordsReadTheStateHandedOver) {
  std::string state = "before";
  SetFailureWords("zvtest", NameTheState, &state);
  state = "LIST.CFG was being saved";
  FailureLine line;
  WordsOfFailure(Refused(ErrDiskWrite, "", ""), line);
  SetFailureWords(nullptr, nullptr);
  EXPECT_EQ(line.View(), "zvtest: LIST.CFG was being saved");
}

// A notice goes out at once under the name the program set, whole however
// long (QWKHANDOFF names every conference of a packet in one), and the run
// goes on.
TEST(FailureWords, ANoticeIsOneWholeLineUnderTheProgramsName) {
  std::string longWords(2000, 'w');
  SetFailureWords("zvtest", nullptr);
  testing::internal::CaptureStderr();
  Notice("A.ZV is not the archive's; left alone");
  Notice(longWords);
  std::string err = testing::internal::GetCapturedStderr();
  SetFailureWords(nullptr, nullptr);
  EXPECT_EQ(err, "zvtest: A.ZV is not the archive's; left alone\nzvtest: " + longWords + "\n");
}

bool hookRan = false;
void NoteHook(void*) { hookRan = true; }

void SayingHook(void*) { WriteAllSignalSafe(STDERR_FILENO, "hook\n", 5); }

// A notice at the end waits for the exit hooks (a full-screen program's
// screen is given back first), each its own line under the program's name,
// or the one it was started by when it set none.
TEST(FailureWords, NoticesAtTheEndComeAfterTheHooksUnderTheProgramsName) {
  struct Case {
    const char* program;
    std::string name;
  } cases[] = {{"zvtest", "zvtest"}, {nullptr, program_invocation_short_name}};
  for (const Case& c : cases) {
    SetFailureWords(c.program, nullptr);
    AddExitHook(SayingHook, nullptr);
    testing::internal::CaptureStderr();
    NoticeAtEnd("ZV2.CFG is not the list a run cut short was rewriting; left alone");
    NoticeAtEnd("ZV2.CFG has other names");
    RunExitHooks();
    std::string err = testing::internal::GetCapturedStderr();
    SetFailureWords(nullptr, nullptr);
    EXPECT_EQ(err, "hook\n" + c.name + ": ZV2.CFG is not the list a run cut short was rewriting; left alone\n" +
                       c.name + ": ZV2.CFG has other names\n");
  }
}

// The report: exit hooks first, then the report line on standard output
// and the words on standard error, then the end with the number.
TEST(FailureWords, ReportFailureWritesBothLinesAfterTheHooks) {
  hookRan = false;
  AddExitHook(NoteHook, nullptr);
  SetFailureWords("zvtest", nullptr);
  const Here here = Here::current();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = EndCode([&] { ReportFailure(CallFailed("open", ENOENT, "/srv/none/A.ZV", here)); });
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  SetFailureWords(nullptr, nullptr);
  EXPECT_TRUE(hookRan);
  EXPECT_EQ(code, 2);
  char report[48];
  int length = FormatRunErrorReport(2, LocationOf(here), report);
  EXPECT_EQ(out, std::string(report, static_cast<size_t>(length)));
  EXPECT_EQ(err, "zvtest: /srv/none/A.ZV: no such file\n");
}

}  // namespace
