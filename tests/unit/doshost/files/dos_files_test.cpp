// Record files and text files: the DOS reading and writing rules, safe
// replacement, appending and putting an archive back.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "doshost/calls/call_table.h"
#include "doshost/calls/host_io.h"
#include "doshost/files/record_file.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/files/replacement_options.h"
#include "doshost/files/fresh_file.h"
#include "doshost/files/text_file.h"
#include "doshost/files/text_copy.h"
#include "doshost/files/locked_append.h"
#include "doshost/files/open_test.h"
#include "doshost/files/same_inode.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/errors/dos_errors.h"
#include "tests/support/test_users.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {


using Bytes = std::string;

// The stream is a temporary, so it is closed and its bytes are in the file before the function
// returns. It writes through the standard library, which leaves the host call counts and injected
// faults of the tests untouched.
void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the bytes as they stand, line ends and a final Ctrl-Z included. SHARED_FIXTURE_DIR has to
// be defined by the build.
Bytes Fixture(const char* name) { return ReadFileBytes(fs::path(SHARED_FIXTURE_DIR) / name); }



// A record of one repeated letter: a swapped, missing or cut record shows at once in a comparison.
// The default of 110 is the record size most tests assign, and the caller must pass the size when
// it assigns another.
Bytes Record(char fill, size_t size = 110) { return Bytes(size, fill); }

// Common ground for the tests below: a directory of their own, a program end turned into an
// exception that EndCode gives back as a number, and host faults and counts starting from zero.
class DosFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // One buffer serves one open text file at a time. A test that has two open at once needs a
  // second one.
  uint8_t buffer[fileBufferSize];
  void SetUp() override {
    // Without this handler a reported error would end the whole test program instead of coming
    // back to the test.
    SetExitHandler(ThrowProgramEnded);
    ResetHostFaults();
  }
  void TearDown() override {
    // A fault injected but never reached must not strike the next test, and the throwing handler
    // must not outlive the fixture.
    ResetHostFaults();
    SetExitHandler(nullptr);
  }
  // Only joins the names and does not look at the disk, so a test can ask for "zv2.cfg" while the
  // directory holds "ZV2.CFG".
  std::string At(const char* name) const { return (dir.path / name).string(); }
};

// ---- record files

TEST_F(DosFiles, RecordsAreWrittenAndReadWholeWithEndByPosition) {
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("ZV2.CFG"), 110);
  RewriteRecordFileSafely(file, replacement);
  WriteRecords(file, Record('a').data(), 1);
  WriteRecords(file, Record('b').data(), 1);
  FinishReplacement(file, replacement);
  EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), Record('a') + Record('b'));

  ResetRecordFile(file);
  Bytes got(110, '\0');
  std::vector<Bytes> records;
  while (!RecordFileAtEnd(file)) {
    ReadRecord(file, got.data());
    records.push_back(got);
  }
  CloseRecordFile(file);
  EXPECT_EQ(records, (std::vector<Bytes>{Record('a'), Record('b')}));
}

TEST_F(DosFiles, IncompleteLastRecordFailsWith100AtTheSecondRead) {
  // The file has 111 bytes: one whole record and a single byte of the next.
  WriteFileBytes(At("ZV2.CFG"), Record('a') + "z");
  RecordFile file;
  AssignRecordFile(file, At("ZV2.CFG"), 110);
  ResetRecordFile(file);
  Bytes got(110, '\0');
  ReadRecord(file, got.data());
  // After the first record the position is 110 of 111. One byte is left, so this is not yet the
  // end, and only the read itself finds that 109 bytes are lacking.
  EXPECT_FALSE(RecordFileAtEnd(file));
  EXPECT_EQ(EndCode([&] { ReadRecord(file, got.data()); }), 100);
  // The failed read left by exception with the file still open, so its descriptor is closed
  // directly.
  HostClose(file.fd);
}

TEST_F(DosFiles, RewriteEmptiesAnExistingFile) {
  WriteFileBytes(At("ZV2.CFG"), Record('a') + Record('b'));
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("zv2.cfg"), 110);  // found in any case
  RewriteRecordFileSafely(file, replacement);
  WriteRecords(file, Record('c').data(), 1);
  FinishReplacement(file, replacement);
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG"}));
  EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), Record('c'));
}

TEST_F(DosFiles, OpeningFailuresGiveTheDosNumbers) {
  fs::create_directory(dir.path / "SUB");
  struct Case {
    std::string name;
    bool create;
    int code;
  };
  const Case cases[] = {
      {At("MISSING.CFG"), false, 2},
      {At("NODIR") + "\\ZV2.CFG", false, 3},
      {At("NODIR") + "\\ZV2.CFG", true, 3},
      {At("SUB"), false, 5},  // a directory is no file
      {At("SUB"), true, 5},
  };
  for (const Case& c : cases) {
    RecordFile file;
    Replacement replacement;
    AssignRecordFile(file, c.name, 110);
    EXPECT_EQ(EndCode([&] { c.create ? RewriteRecordFileSafely(file, replacement) : ResetRecordFile(file); }), c.code)
        << c.name;
  }
}

TEST_F(DosFiles, ReadOnlyRecordFileFailsWith5) {
  WriteFileBytes(At("ZV.CFG"), Record('r', 62));
  RecordFile file;
  AssignRecordFile(file, At("ZV.CFG"), 62);
  // The host refuses the read-write open (root is never refused, so the
  // refusal is injected).
  InjectHostFault(HostOp::Open, 1, EACCES);
  EXPECT_EQ(EndCode([&] { ResetRecordFile(file); }), 5);
  EXPECT_EQ(ReadFileBytes(At("ZV.CFG")), Record('r', 62));
}

TEST_F(DosFiles, ReadOnlyRecordFileByItsModeFailsWith5) {
  WriteFileBytes(At("ZV.CFG"), Record('r', 62));
  fs::permissions(At("ZV.CFG"), fs::perms::owner_read);
  std::optional<int> failed = RunWhereModesBind(
      [&] {
        RecordFile file;
        AssignRecordFile(file, At("ZV.CFG"), 62);
        return EndCode([&] { ResetRecordFile(file); }) == 5 ? 0 : 1;
      },
      {dir.path.string(), At("ZV.CFG")});
  if (!failed) GTEST_SKIP() << "as root this needs useradd, to run as a plain user";
  EXPECT_EQ(*failed, 0);
  EXPECT_EQ(ReadFileBytes(At("ZV.CFG")), Record('r', 62));
}

TEST_F(DosFiles, FailureReportNamesTheCallersLocation) {
  RecordFile file;
  AssignRecordFile(file, At("MISSING.CFG"), 110);
  // Output still waiting in the stdio buffer would otherwise come out after the switch and land in
  // the captured report.
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  // Keeps the real standard output so that it can be put back. The report goes to descriptor 1,
  // which is why the descriptor is redirected and not the stream.
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  // On one line: the call takes its location by default, from right here.
  const Here here = Here::current(); int code = EndCode([&] { ResetRecordFile(file); });
  // Put back before the first expectation, so that a failure message goes to the real output and
  // not into the capture.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Zero-filled, and the read below takes one byte less than the size, so the text stays
  // terminated.
  char report[64] = {};
  // The duplicated descriptor shares its file position with the capture, which therefore stands
  // behind the report.
  std::rewind(capture);
  size_t length = std::fread(report, 1, sizeof report - 1, capture);
  std::fclose(capture);
  char expected[48];
  // The expected text comes from the same formatter, so what is tested is the number and the
  // location passed to it, not the wording.
  int expectedLength = FormatRunErrorReport(2, LocationOf(here), expected);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(std::string(report, length), std::string(expected, static_cast<size_t>(expectedLength)));
}

TEST_F(DosFiles, WriteFailuresGiveTheDosNumbers) {
  struct Case {
    int hostErrno;
    int code;
  };
  const Case cases[] = {{ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101}, {EROFS, 150}, {EIO, 162}};
  for (const Case& c : cases) {
    ResetHostFaults();
    RecordFile file;
    Replacement replacement;
    AssignRecordFile(file, At("OUT.CFG"), 110);
    RewriteRecordFileSafely(file, replacement);
    InjectHostFault(HostOp::Write, 1, c.hostErrno);
    EXPECT_EQ(EndCode([&] { WriteRecords(file, Record('w').data(), 1); }), c.code) << c.hostErrno;
    HostClose(file.fd);
  }
}

// Run in a child process: the limit and the default exit stay there.
void WriteBeyondTheFileSizeLimit(const std::string& name) {
  SetExitHandler(nullptr);
  rlimit limit{};
  limit.rlim_cur = 50;
  limit.rlim_max = 50;
  setrlimit(RLIMIT_FSIZE, &limit);
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, name, 110);
  RewriteRecordFileSafely(file, replacement);
  WriteRecords(file, Record('w').data(), 1);
  HostExit(0);
}

// Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action kills the process. An exit with 101
// proves that the signal was kept away and the failed write reported instead. GoogleTest runs
// suites whose names end in DeathTest before the others.
TEST(DosFilesDeathTest, FileSizeLimitIsADiskWriteErrorNotASignal) {
  TempDir dir;
  EXPECT_EXIT(WriteBeyondTheFileSizeLimit((dir.path / "BIG.CFG").string()), ::testing::ExitedWithCode(101), "");
}

// ---- safe replacement

class SafeRewrite : public DosFiles {
 protected:
  const Bytes oldList = Record('o') + Record('p');
  const Bytes newList = Record('n') + Record('m') + Record('k');
  void SetUp() override {
    DosFiles::SetUp();
    WriteFileBytes(At("ZV2.CFG"), oldList);
  }
  void WriteNewList(RecordFile& file) {
    for (size_t at = 0; at < newList.size(); at += 110) WriteRecords(file, newList.data() + at, 1);
  }
};

TEST_F(SafeRewrite, ReplacesTheFileOnlyAtClose) {
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("zv2.cfg"), 110);
  RewriteRecordFileSafely(file, replacement);
  WriteNewList(file);
  EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), oldList);
  FinishReplacement(file, replacement);
  EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), newList);
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG"}));
  EXPECT_GE(HostCallCount(HostOp::Fsync), 1);
}

TEST_F(SafeRewrite, AnyFaultKeepsTheOldFileByteForByte) {
  struct Case {
    HostOp op;
    bool atClose;  // counted from the close on, else from the first write
    int nth;
    int hostErrno;
    int code;
  };
  const Case cases[] = {
      {HostOp::Write, false, 1, ENOSPC, 101}, {HostOp::Write, false, 3, ENOSPC, 101},
      {HostOp::Write, false, 2, EROFS, 150},  {HostOp::Fsync, true, 1, EIO, 162},
      {HostOp::Close, true, 1, EIO, 162},     {HostOp::Rename, true, 1, EACCES, 5},
      {HostOp::Rename, true, 1, EIO, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op) * 1000 + c.nth);
    ResetHostFaults();
    RecordFile file;
    Replacement replacement;
    AssignRecordFile(file, At("ZV2.CFG"), 110);
    RewriteRecordFileSafely(file, replacement);
    int code = EndCode([&] {
      if (!c.atClose) InjectHostFault(c.op, c.nth, c.hostErrno);
      WriteNewList(file);
      ResetHostFaults();
      if (c.atClose) InjectHostFault(c.op, c.nth, c.hostErrno);
      FinishReplacement(file, replacement);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), oldList);
    // The hook removed the temporary file; the descriptor is ours to close.
    EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG"}));
    if (file.fd >= 0) close(file.fd);
  }
}

TEST_F(SafeRewrite, EndingOnTheWayLeavesNoTemporaryFile) {
  // Unnamed, the new file never shows; named (a file system without unnamed
  // files), the exit hook removes it.
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    RecordFile file;
    Replacement replacement;
    AssignRecordFile(file, At("ZV2.CFG"), 110);
    replacement.options.unnamedTemporaryFiles = unnamed;
    RewriteRecordFileSafely(file, replacement);
    WriteRecords(file, newList.data(), 1);
    EXPECT_EQ(Entries(dir.path).size(), unnamed ? 1u : 2u);
    EXPECT_EQ(EndCode([] { HostExit(255); }), 255);  // Ctrl-Break, say
    EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG"}));
    EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), oldList);
    DropReplacement(file, replacement);
  }
}

TEST_F(SafeRewrite, KeepsThePermissionsAndWritesThroughALink) {
  fs::create_directory(dir.path / "real");
  fs::rename(At("ZV2.CFG"), dir.path / "real" / "zv2.cfg");
  fs::permissions(dir.path / "real" / "zv2.cfg", fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read);
  fs::create_symlink("real/zv2.cfg", dir.path / "ZV2.CFG");
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("ZV2.CFG"), 110);
  RewriteRecordFileSafely(file, replacement);
  WriteNewList(file);
  FinishReplacement(file, replacement);
  EXPECT_TRUE(fs::is_symlink(dir.path / "ZV2.CFG"));
  EXPECT_EQ(ReadFileBytes(dir.path / "real" / "zv2.cfg"), newList);
  EXPECT_EQ(fs::status(dir.path / "real" / "zv2.cfg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(dir.path / "real"), (std::vector<std::string>{"zv2.cfg"}));
}

TEST_F(SafeRewrite, ALinkToAMissingFileCreatesItsTarget) {
  fs::create_directory(dir.path / "real");
  fs::remove(At("ZV2.CFG"));
  fs::create_symlink("real/ZV2.CFG", dir.path / "ZV2.CFG");
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("ZV2.CFG"), 110);
  RewriteRecordFileSafely(file, replacement);
  WriteNewList(file);
  FinishReplacement(file, replacement);
  EXPECT_TRUE(fs::is_symlink(dir.path / "ZV2.CFG"));
  EXPECT_EQ(ReadFileBytes(dir.path / "real" / "ZV2.CFG"), newList);
}

TEST_F(SafeRewrite, ReadOnlyFileOrDirectoryFailsWith5AndStaysAsItWas) {
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("ZV2.CFG"), 110);
  // The open for writing (after the directory and the look at the name) is
  // refused (injected: root may write anything).
  InjectHostFault(HostOp::Open, 3, EACCES);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 5);
  // The directory refuses to be opened.
  ResetHostFaults();
  InjectHostFault(HostOp::Open, 1, EACCES);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 5);
  // A read-only file system.
  ResetHostFaults();
  InjectHostFault(HostOp::Open, 3, EROFS);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 150);
  EXPECT_EQ(ReadFileBytes(At("ZV2.CFG")), oldList);
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG"}));
}

// The modes themselves: a read-only list is refused with 5; in a read-only
// directory no new file can be made, and a writable list is rewritten in
// place.
TEST_F(SafeRewrite, ReadOnlyFileFailsWith5InAReadOnlyDirectoryTheListIsRewrittenInPlace) {
  std::optional<int> failed = RunWhereModesBind(
      [&] {
        ResetHostFaults();
        RecordFile file;
        Replacement replacement;
        AssignRecordFile(file, At("ZV2.CFG"), 110);
        fs::permissions(At("ZV2.CFG"), fs::perms::owner_read);
        if (EndCode([&] { RewriteRecordFileSafely(file, replacement); }) != 5) return 1;
        if (ReadFileBytes(At("ZV2.CFG")) != oldList) return 2;
        fs::permissions(At("ZV2.CFG"), fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        RewriteRecordFileSafely(file, replacement);
        WriteNewList(file);
        FinishReplacement(file, replacement);
        fs::permissions(dir.path, fs::perms::owner_all);
        if (ReadFileBytes(At("ZV2.CFG")) != newList) return 3;
        return Entries(dir.path) == std::vector<std::string>{"ZV2.CFG"} ? 0 : 4;
      },
      {dir.path.string(), At("ZV2.CFG")});
  if (!failed) GTEST_SKIP() << "as root this needs useradd, to run as a plain user";
  EXPECT_EQ(*failed, 0);
}

TEST_F(SafeRewrite, DirectoryOrMissingDirectoryAsTarget) {
  fs::create_directory(dir.path / "SUB");
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, At("SUB"), 110);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 5);
  AssignRecordFile(file, At("NODIR") + "\\ZV2.CFG", 110);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 3);
  fs::create_symlink("gone/ZV2.CFG", dir.path / "LINK.CFG");
  AssignRecordFile(file, At("LINK.CFG"), 110);
  EXPECT_EQ(EndCode([&] { RewriteRecordFileSafely(file, replacement); }), 3);
}

// ---- text files: reading

std::vector<Bytes> ReadLines(const fs::path& path, size_t count, size_t maxLength, uint8_t* buffer) {
  TextFile file;
  AssignTextFile(file, path.string(), buffer);
  ResetTextFile(file);
  std::vector<Bytes> lines;
  // Holds one line without a terminator. The returned length alone says how much of it counts, so
  // a NUL in the text is kept and leftovers of a longer line are not.
  std::vector<uint8_t> text(maxLength);
  // Reads exactly count lines even when the text has fewer. Past the end each read gives an empty
  // line, which the expected lists rely on.
  for (size_t i = 0; i < count; ++i) {
    size_t length = ReadTextLine(file, text.data(), maxLength);
    lines.emplace_back(reinterpret_cast<const char*>(text.data()), length);
  }
  CloseTextFile(file);
  return lines;
}

TEST_F(DosFiles, TextReadingRules) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t maxLength;
    std::vector<Bytes> lines;
  };
  // The empty strings at the end of a list are reads at or after the end. With a maximum of 3,
  // "ABCDEF" gives "ABC", and "DEF" is skipped with its line end, so the next line is "GH".
  // Literals are split after \x1A because a following hex digit, such as the D, would join the
  // escape. The explicit length 5 keeps the text after the NUL.
  const Case cases[] = {
      {"CR LF", "AB\r\nCD\r\n", 255, {"AB", "CD", "", ""}},
      {"CR alone", "AB\rCD\r", 255, {"AB", "CD", ""}},
      {"lone LF is text", "AB\nCD\r\nEF", 255, {"AB\nCD", "EF", ""}},
      {"only one LF after CR", "AB\r\n\nCD\r\n", 255, {"AB", "\nCD", ""}},
      {"LF CR", "AB\n\rCD", 255, {"AB\n", "CD"}},
      {"empty lines", "\r\n\r\nX\r\n", 255, {"", "", "X", ""}},
      {"Ctrl-Z ends the text", Bytes("AB\r\nC\x1A" "D\r\nEF\r\n"), 255, {"AB", "C", "", ""}},
      {"Ctrl-Z first", Bytes("\x1A" "AB\r\n"), 255, {"", ""}},
      {"no final line end", "AB", 255, {"AB", "", ""}},
      {"empty file", "", 255, {"", ""}},
      {"long line cut, rest skipped", "ABCDEF\r\nGH\r\n", 3, {"ABC", "GH", ""}},
      {"exactly the maximum", "ABC\r\nD", 3, {"ABC", "D"}},
      {"long last line", "ABCDEF", 2, {"AB", ""}},
      {"NUL is text", Bytes("A\0B\r\n", 5), 255, {Bytes("A\0B", 3), ""}},
  };
  for (const Case& c : cases) {
    WriteFileBytes(At("IN.TXT"), c.bytes);
    EXPECT_EQ(ReadLines(At("IN.TXT"), c.lines.size(), c.maxLength, buffer), c.lines) << c.what;
  }
}

TEST_F(DosFiles, LineEndAndCtrlZAcrossTheBufferBoundary) {
  // The CR is the last byte of the first 5120-byte chunk, its LF the first of
  // the next; in the second file the Ctrl-Z starts the second chunk.
  Bytes split = Bytes(fileBufferSize - 1, 'x') + "\r\nNEXT\r\n";
  WriteFileBytes(At("SPLIT.TXT"), split);
  // The LF at the start of the second chunk still belongs to the CR before it. Taken as text, it
  // would make the second line "\nNEXT".
  EXPECT_EQ(ReadLines(At("SPLIT.TXT"), 3, 255, buffer), (std::vector<Bytes>{Bytes(255, 'x'), "NEXT", ""}));
  Bytes stop = Bytes(fileBufferSize - 2, 'y') + "\r\n\x1A" "AFTER\r\n";
  WriteFileBytes(At("STOP.TXT"), stop);
  // The two last lines are empty: the text ends at the Ctrl-Z and the bytes behind it never show.
  EXPECT_EQ(ReadLines(At("STOP.TXT"), 3, 255, buffer), (std::vector<Bytes>{Bytes(255, 'y'), "", ""}));
}

// What lineCount lines of text read and written with their line ends must
// give, worked out on the whole text at once.
Bytes CopiedLines(const Bytes& bytes, size_t lineCount, size_t maxLength) {
  // Without a Ctrl-Z find gives npos, and substr then takes the whole text.
  Bytes text = bytes.substr(0, bytes.find('\x1A'));
  Bytes out;
  size_t at = 0;
  for (size_t i = 0; i < lineCount; ++i) {
    // When no CR follows, the line runs to the end of the text. At the end itself the line is
    // empty, so further lines add just a CR LF.
    size_t end = std::min(text.find('\r', at), text.size());
    // Only the output is cut to maxLength. The position moves on to the real line end, so the rest
    // of a long line is dropped.
    out += text.substr(at, std::min(end - at, maxLength)) + "\r\n";
    at = end;
    if (at < text.size()) ++at;
    // Takes a single LF, and only straight after the CR. In "AB\r\n\nC" the position goes from 2
    // to 3 to 4, and the second LF opens the next line.
    if (at < text.size() && at > 0 && text[at - 1] == '\r' && text[at] == '\n') ++at;
  }
  return out;
}

static Bytes Repeated(const Bytes& text, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(DosFiles, LinesCopiedAreThoseReadAcrossBufferFills) {
  const size_t fill = fileBufferSize;
  struct Case {
    const char* what;
    Bytes bytes;
    size_t lineCount;
  };
  Bytes rekpic = Fixture("REKPIC.TXT");
  // Left in place, it would end the joined text after the first copy.
  rekpic.pop_back();  // its Ctrl-Z
  Bytes manyLines;
  while (manyLines.size() < 3 * fill) manyLines += rekpic;
  // Every line length from 0 to 300: the line ends fall at every place of a
  // block of compared bytes and of a fill's last bytes.
  Bytes everyLength;
  // The letter changes with the length, so a line taken for its neighbour shows. Lines of 256 to
  // 300 bytes are cut to 255 in the copy.
  for (size_t length = 0; length <= 300; ++length) everyLength += Bytes(length, static_cast<char>('a' + length % 26)) + "\r\n";
  // A line count above the lines of the text asks for empty lines at the end: the first case has
  // two lines and copies four. In the 64-byte cases 63 letters put the CR at offset 63 and the LF
  // at 64, in the next block. "ab\r\r\n" holds two lines, "ab" and an empty one, so 60 of them
  // need a count of 120.
  const Case cases[] = {
      {"CR last of a fill, LF first of the next", Bytes(fill - 1, 'x') + "\r\nNEXT\r\n", 4},
      {"CR last of a fill, text first of the next", Bytes(fill - 1, 'x') + "\rNEXT\r\n", 4},
      {"CR last of a fill, Ctrl-Z first of the next", Bytes(fill - 1, 'x') + "\r\x1A" "AFTER\r\n", 3},
      {"CR LF the last two of a fill", Bytes(fill - 2, 'x') + "\r\nNEXT\r\n", 3},
      {"Ctrl-Z inside a run", Bytes("AB\x1A" "CD\r\nEF\r\n"), 3},
      {"Ctrl-Z inside a run of the second fill", Bytes(fill + 10, 'a') + "\x1A" "REST\r\n", 3},
      {"Ctrl-Z first of the second fill", Bytes(fill - 2, 'y') + "\r\n\x1A" "AFTER\r\n", 3},
      {"line over two fills, cut", Bytes(2 * fill + 7, 'z') + "\r\nEND\r\n", 3},
      {"line of exactly a fill", Bytes(fill, 'w') + "\r\nEND", 3},
      {"LF first of a fill is text", Bytes(fill, 'v') + "\nA\r\nB\r\n", 3},
      {"many lines over many fills", manyLines + "\x1A", 400},
      {"fewer lines than the text has", manyLines, 100},
      {"lines of every length", everyLength, 301},
      {"lines of every length after one short line", "A\r\n" + everyLength, 302},
      {"lines of 255 and 256 among short ones", "A\r\n" + Bytes(255, 'b') + "\r\nC\r\n" + Bytes(256, 'd') + "\r\nE\r\nF\r\n", 5},
      {"CR alone among CR LF lines", Bytes("A\r\nB\rC\r\nD\r\n\r\n"), 5},
      {"CR then Ctrl-Z among short lines", Bytes("A\r\nB\r\x1A" "C\r\n"), 4},
      {"no line count", "AB\r\n", 0},
      // Blocks of 64 bytes are tested whole from the start of a fill on.
      {"CR last of a 64-byte block, LF first of the next", Bytes(63, 'a') + "\r\n" + Repeated("b\r\n", 90), 91},
      {"CR last of a 64-byte block, text first of the next", Bytes(63, 'a') + "\rB\r\n" + Repeated("c\r\n", 90), 92},
      {"a block without a CR among short lines", "A\r\n" + Bytes(100, 'b') + "\r\n" + Repeated("C\r\n", 90), 92},
      {"a line of 300 among short lines", Repeated("D\r\n", 30) + Bytes(300, 'e') + "\r\n" + Repeated("F\r\n", 90), 121},
      {"the count running out inside a block", Repeated("G\r\n", 200), 70},
      {"LF alone inside the blocks", Repeated("ab\ncd\r\n", 60), 60},
      {"CR CR LF inside the blocks", Repeated("ab\r\r\n", 60), 120},
  };
  // Both files are open during the copy, so the output needs a buffer of its own.
  uint8_t archiveBuffer[fileBufferSize];
  for (const Case& c : cases) {
    WriteFileBytes(At("IN.TXT"), c.bytes);
    Bytes expected = CopiedLines(c.bytes, c.lineCount, 255);

    TextFile in;
    TextFile out;
    AssignTextFile(in, At("IN.TXT"), buffer);
    ResetTextFile(in);
    AssignTextFile(out, At("OUT.TXT"), archiveBuffer);
    RewriteTextFile(out);
    // The count starts here, so that only the writes of the copy and of the close are compared
    // below.
    ResetHostFaults();
    CopyTextLines(in, out, static_cast<long>(c.lineCount), 255);
    CloseTextFile(out);
    // The copy ends at the start of the line after the last one copied.
    Bytes next = CopiedLines(c.bytes, c.lineCount + 1, 255).substr(expected.size());
    uint8_t nextLine[255];
    size_t length = ReadTextLine(in, nextLine, sizeof nextLine);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(nextLine), length) + "\r\n", next) << c.what;
    CloseTextFile(in);
    EXPECT_EQ(ReadFileBytes(dir.path / "OUT.TXT"), expected) << c.what;
    // A write only for each full buffer and one for the rest at the close.
    EXPECT_EQ(HostCallCount(HostOp::Write), static_cast<int>((expected.size() + fill - 1) / fill)) << c.what;

    // The same lines by the ordinary reader, so the fast copy is held against both the model and
    // the line-by-line rules. The buffer is free again, since the input was closed.
    std::vector<Bytes> lines = ReadLines(At("IN.TXT"), c.lineCount, 255, buffer);
    Bytes joined;
    for (const Bytes& line : lines) joined += line + "\r\n";
    EXPECT_EQ(joined, expected) << c.what;
  }
}

TEST_F(DosFiles, RealDosTextReadsLineByLineToItsCtrlZ) {
  Bytes text = Fixture("REKPIC.TXT");
  ASSERT_EQ(text.back(), '\x1A');
  std::vector<Bytes> expected;
  size_t start = 0;
  // Splits at each CR LF and leaves start behind the last one.
  for (size_t end; (end = text.find("\r\n", start)) != Bytes::npos; start = end + 2)
    expected.push_back(text.substr(start, end - start));
  // Proves that the Ctrl-Z stands alone at the start of a line, so the end must be seen without
  // one more, empty line.
  ASSERT_EQ(text.substr(start), "\x1A");

  TextFile file;
  AssignTextFile(file, (fs::path(SHARED_FIXTURE_DIR) / "REKPIC.TXT").string(), buffer);
  ResetTextFile(file);
  uint8_t line[255];
  for (const Bytes& wanted : expected) {
    ASSERT_FALSE(TextFileAtEnd(file));
    size_t length = ReadTextLine(file, line, sizeof line);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(line), length), wanted);
  }
  EXPECT_TRUE(TextFileAtEnd(file));
  // Reading at the end is no error and may be repeated: it gives length 0 each time, and a peek
  // gives -1.
  EXPECT_EQ(ReadTextLine(file, line, sizeof line), 0u);
  EXPECT_EQ(ReadTextLine(file, line, sizeof line), 0u);
  EXPECT_EQ(PeekTextByte(file), -1);
  CloseTextFile(file);
}

TEST_F(DosFiles, BytesArePeekedAndTakenAsUnsignedUpToTheEnd) {
  // The byte 0xB3 is 179 unsigned but -77 as a signed char. It must not come back negative,
  // because a negative result means the end.
  WriteFileBytes(At("IN.TXT"), Bytes("\xB3\r\n\x1A" "Z", 5));
  TextFile file;
  AssignTextFile(file, At("IN.TXT"), buffer);
  ResetTextFile(file);
  EXPECT_EQ(PeekTextByte(file), 0xB3);
  // A second peek gives the same byte, so peeking does not move on.
  EXPECT_EQ(PeekTextByte(file), 0xB3);
  EXPECT_EQ(ReadTextByte(file), 0xB3);
  EXPECT_EQ(ReadTextByte(file), '\r');
  // The LF is still to come: byte by byte, a CR LF is two bytes and not one line end.
  EXPECT_FALSE(TextFileAtEnd(file));
  EXPECT_EQ(ReadTextByte(file), '\n');
  // The Ctrl-Z counts as the end as soon as it is next, although a Z follows it.
  EXPECT_TRUE(TextFileAtEnd(file));
  EXPECT_EQ(ReadTextByte(file), -1);
  EXPECT_EQ(PeekTextByte(file), -1);
  // Skipping a line at the end must neither fail nor step over the Ctrl-Z.
  SkipTextLine(file);
  EXPECT_TRUE(TextFileAtEnd(file));
  CloseTextFile(file);
}

TEST_F(DosFiles, ReadingGoesThroughTheBufferInChunks) {
  WriteFileBytes(At("BIG.TXT"), Bytes(12000, 'q'));
  TextFile file;
  AssignTextFile(file, At("BIG.TXT"), buffer);
  ResetTextFile(file);
  size_t count = 0;
  while (ReadTextByte(file) >= 0) ++count;
  CloseTextFile(file);
  EXPECT_EQ(count, 12000u);
  EXPECT_EQ(HostCallCount(HostOp::Read), 4);  // 5120 + 5120 + 1760, then the end
}

TEST_F(DosFiles, EmptyNameReadsStandardInput) {
  WriteFileBytes(At("IN.TXT"), "FROM STDIN\r\nSECOND\r\n");
  // Kept to be put back at the end. The checks in between are EXPECTs, which go on after a
  // failure; an ASSERT would return with standard input still redirected.
  int saved = dup(STDIN_FILENO);
  int in = open(At("IN.TXT").c_str(), O_RDONLY);
  dup2(in, STDIN_FILENO);
  close(in);
  TextFile file;
  AssignTextFile(file, "", buffer);
  ResetTextFile(file);
  uint8_t line[255];
  size_t first = ReadTextLine(file, line, sizeof line);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(line), first), "FROM STDIN");
  size_t second = ReadTextLine(file, line, sizeof line);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(line), second), "SECOND");
  EXPECT_TRUE(TextFileAtEnd(file));
  CloseTextFile(file);
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);  // standard input stays open
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST_F(DosFiles, TextOpeningFailures) {
  fs::create_directory(dir.path / "SUB");
  TextFile file;
  AssignTextFile(file, At("MISSING.TXT"), buffer);
  EXPECT_EQ(EndCode([&] { ResetTextFile(file); }), 2);
  AssignTextFile(file, At("SUB"), buffer);
  EXPECT_EQ(EndCode([&] { ResetTextFile(file); }), 5);
  LockedAppend append;
  EXPECT_EQ(EndCode([&] { OpenLockedAppend(append, At("SUB"), AppendOptions{}); }), 5);
  // The file is still assigned to the directory SUB from above: writing to it is refused with 5,
  // as reading was.
  EXPECT_EQ(EndCode([&] { RewriteTextFile(file); }), 5);
  AssignTextFile(file, At("NODIR") + "\\X.ZV", buffer);
  EXPECT_EQ(EndCode([&] { RewriteTextFile(file); }), 3);
  EXPECT_EQ(EndCode([&] { ResetTextFile(file); }), 3);
  EXPECT_EQ(EndCode([&] { OpenLockedAppend(append, At("NODIR") + "\\X.ZV", AppendOptions{}); }), 3);
  WriteFileBytes(At("IN.TXT"), "x");
  AssignTextFile(file, At("IN.TXT"), buffer);
  ResetTextFile(file);
  // The count starts after the opening, so the fault meets the read that fills the buffer for the
  // first byte.
  ResetHostFaults();
  InjectHostFault(HostOp::Read, 1, EIO);
  EXPECT_EQ(EndCode([&] { ReadTextByte(file); }), 162);
  CloseTextFile(file);
}

// ---- text files: writing

TEST_F(DosFiles, WritingFillsTheBufferAndFlushesAtClose) {
  TextFile file;
  AssignTextFile(file, At("OUT.ZV"), buffer);
  RewriteTextFile(file);
  // The file did not exist, and created records that. A restore needs it to know whether to remove
  // the file.
  EXPECT_TRUE(file.created);
  Bytes expected;
  for (int i = 0; i < 900; ++i) {
    Bytes line = "line " + std::to_string(i) + " \xC4\xC4";
    WriteTextBytes(file, line.data(), line.size());
    WriteTextLineEnd(file);
    expected += line + "\r\n";
  }
  // Each line takes 10 bytes and its digits: 10 × 11 + 90 × 12 + 800 × 13 = 11590 bytes. That is
  // two buffers of 5120 and 1350 bytes over, so the counts below must be two writes before the
  // close and three after.
  ASSERT_GT(expected.size(), 2 * fileBufferSize);
  ASSERT_LT(expected.size(), 3 * fileBufferSize);
  EXPECT_EQ(HostCallCount(HostOp::Write), 2);  // one call per full buffer
  EXPECT_EQ(fs::file_size(At("OUT.ZV")), 2 * fileBufferSize);
  CloseTextFile(file);
  EXPECT_EQ(HostCallCount(HostOp::Write), 3);
  EXPECT_EQ(HostCallCount(HostOp::Fsync), 1);
  EXPECT_EQ(ReadFileBytes(At("OUT.ZV")), expected);  // no Ctrl-Z at the end
}

TEST_F(DosFiles, RewriteEmptiesAnExistingTextFile) {
  WriteFileBytes(At("OUT.ZV"), "old text\r\n");
  TextFile file;
  AssignTextFile(file, At("OUT.ZV"), buffer);
  RewriteTextFile(file);
  // The file was there before, which the rewrite has to tell apart although it empties the file.
  EXPECT_FALSE(file.created);
  // Shorter than the old text, so any bytes not cut off would show behind it.
  WriteTextBytes(file, "new", 3);
  CloseTextFile(file);
  EXPECT_EQ(ReadFileBytes(At("OUT.ZV")), "new");
}

TEST_F(DosFiles, EmptyNameWritesStandardOutput) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int out = open(At("STDOUT.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(out, STDOUT_FILENO);
  close(out);
  TextFile file;
  AssignTextFile(file, "", buffer);
  RewriteTextFile(file);
  WriteTextBytes(file, "TO STDOUT", 9);
  WriteTextLineEnd(file);
  CloseTextFile(file);
  // Only noted here and checked after the switch back: a failure message printed now would go into
  // the captured file.
  bool stillOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(ReadFileBytes(At("STDOUT.TXT")), "TO STDOUT\r\n");
}

TEST_F(DosFiles, WriteFaultsAreReportedWhenTheBufferGoesOut) {
  struct Case {
    int hostErrno;
    int code;
  };
  const Case cases[] = {{ENOSPC, 101}, {EROFS, 150}, {EIO, 162}};
  for (const Case& c : cases) {
    ResetHostFaults();
    TextFile file;
    AssignTextFile(file, At("OUT.ZV"), buffer);
    RewriteTextFile(file);
    InjectHostFault(HostOp::Write, 1, c.hostErrno);
    WriteTextBytes(file, "short", 5);  // stays in the buffer
    // Nothing was sent before the close, so an error of the host can first show here. The close
    // must report it and not drop it.
    EXPECT_EQ(EndCode([&] { CloseTextFile(file); }), c.code);
    close(file.fd);
  }
  ResetHostFaults();
  TextFile file;
  AssignTextFile(file, At("OUT.ZV"), buffer);
  RewriteTextFile(file);
  // The write itself succeeds here and only the flush to the disk fails, which counts as a failed
  // close too.
  InjectHostFault(HostOp::Fsync, 1, EIO);
  WriteTextBytes(file, "short", 5);
  EXPECT_EQ(EndCode([&] { CloseTextFile(file); }), 162);
  close(file.fd);
}

// ---- appending

TEST_F(DosFiles, AppendingCutsTheCtrlZOfRealDosText) {
  Bytes text = Fixture("KORPIC.TXT");
  WriteFileBytes(At("ARC.ZV"), text);
  LockedAppend file;
  OpenLockedAppend(file, At("arc.zv"), AppendOptions{});
  EXPECT_FALSE(file.created);
  AddToBlock(file, "NEW", 3);
  AddLineEndToBlock(file);
  FinishLockedAppend(file);
  EXPECT_EQ(ReadFileBytes(At("ARC.ZV")), text.substr(0, text.size() - 1) + "NEW\r\n");
}

TEST_F(DosFiles, CtrlZCutOnlyWithinTheLast128Bytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t writeStart;
  };
  Bytes body(300, 'b');
  auto with = [&](std::initializer_list<size_t> positions) {
    Bytes bytes = body;
    for (size_t at : positions) bytes[at] = '\x1A';
    return bytes;
  };
  const Case cases[] = {
      {"none", body, 300},
      {"last byte", with({299}), 299},
      {"first of the last 128", with({172}), 172},
      {"just before the last 128", with({171}), 300},
      {"the first of two", with({200, 250}), 200},
      {"one outside, one inside", with({100, 250}), 250},
      {"short file", Bytes("ab\x1A" "cd"), 2},
      {"empty file", "", 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(At("ARC.ZV"), c.bytes);
    LockedAppend file;
    OpenLockedAppend(file, At("ARC.ZV"), AppendOptions{});
    EXPECT_EQ(file.writeStart, static_cast<off_t>(c.writeStart)) << c.what;
    EXPECT_EQ(file.originalSize, static_cast<off_t>(c.bytes.size())) << c.what;
    // As long as the longest tail, as a message block is at least: it goes
    // over the whole tail.
    const Bytes block(appendLookBack, '+');
    AddToBlock(file, block.data(), block.size());
    FinishLockedAppend(file);
    EXPECT_EQ(ReadFileBytes(At("ARC.ZV")), c.bytes.substr(0, c.writeStart) + block) << c.what;
  }
}

TEST_F(DosFiles, AppendingReadsOnlyTheTail) {
  // A sparse file of 64 MiB: reading it whole would take thousands of reads.
  constexpr off_t size = 64 << 20;
  int fd = open(At("HUGE.ZV").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_EQ(ftruncate(fd, size - 4), 0);
  ASSERT_EQ(pwrite(fd, "\x1A", 1, 0), 1);  // far outside the tail: stays
  ASSERT_EQ(pwrite(fd, "\r\n\x1A\x1A", 4, size - 4), 4);
  close(fd);
  LockedAppend file;
  OpenLockedAppend(file, At("HUGE.ZV"), AppendOptions{});
  EXPECT_LE(HostCallCount(HostOp::Read), 2);
  EXPECT_EQ(file.writeStart, size - 2);
  AddToBlock(file, "NEW\r\n", 5);
  FinishLockedAppend(file);
  EXPECT_EQ(static_cast<off_t>(fs::file_size(At("HUGE.ZV"))), size - 2 + 5);
}

TEST_F(DosFiles, RestorePutsAnAppendedFileBackByteForByte) {
  Bytes text = Fixture("REKPIC.TXT");
  WriteFileBytes(At("ARC.ZV"), text);
  LockedAppend file;
  OpenLockedAppend(file, At("ARC.ZV"), AppendOptions{});
  // The commit cut short: the Ctrl-Z cut, most of the block on the disk.
  Bytes block(3 * fileBufferSize, 'B');
  // Set by hand, as no commit is run here: it tells the restore that the file may have been
  // changed and has to be put back.
  file.restorable = 1;
  ASSERT_EQ(ftruncate(file.file.fd, file.writeStart), 0);
  ASSERT_EQ(pwrite(file.file.fd, block.data(), block.size(), file.writeStart), static_cast<ssize_t>(block.size()));
  RestoreLockedAppend(file);
  // The restore must both cut off the block and write back the Ctrl-Z that the shortening removed.
  EXPECT_EQ(ReadFileBytes(At("ARC.ZV")), text);
  close(file.file.fd);
}

TEST_F(DosFiles, RestoreRemovesACreatedFileAndLeavesAClosedOne) {
  TextFile file;
  AssignTextFile(file, At("NEW.ZV"), buffer);
  RewriteTextFile(file);
  WriteTextBytes(file, Bytes(fileBufferSize + 1, 'h').data(), fileBufferSize + 1);
  RestoreTextFile(file);
  EXPECT_FALSE(fs::exists(At("NEW.ZV")));
  close(file.fd);

  // Once closed, the file is complete: a late restore must not undo it.
  WriteFileBytes(At("ARC.ZV"), "old\r\n\x1A");
  LockedAppend archive;
  OpenLockedAppend(archive, At("ARC.ZV"), AppendOptions{});
  AddToBlock(archive, "done\r\n", 6);
  FinishLockedAppend(archive);
  RestoreLockedAppend(archive);
  EXPECT_EQ(ReadFileBytes(At("ARC.ZV")), "old\r\ndone\r\n");
}

// Lives outside the test because the exit hook gets only a plain pointer and uses it while the
// program is ending. The cases take turns with it.
LockedAppend hookedArchive;
// Turns the untyped pointer of a hook back into the archive. It must be registered with the
// address of a LockedAppend.
void RestoreHookedArchive(void* archive) { RestoreLockedAppend(*static_cast<LockedAppend*>(archive)); }

TEST_F(DosFiles, AFailureOnTheWayLeavesTheArchiveAsBeforeTheRun) {
  Bytes text = Fixture("KORPIC.TXT");
  struct Case {
    HostOp op;
    int nth;
    int hostErrno;
    int code;
  };
  // Counted from the opening: the tail is read, the journal flushed, the
  // block written over the Ctrl-Z, and the block and its journal flushed.
  const Case cases[] = {
      {HostOp::Pread, 1, EIO, 162},
      {HostOp::Fsync, 1, EIO, 162},
      {HostOp::Pwrite, 1, ENOSPC, 101},
      {HostOp::Pwrite, 2, ENOSPC, 101},
      {HostOp::Fsync, 2, EIO, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op) * 1000 + c.nth);
    WriteFileBytes(At("ARC.ZV"), text);
    ResetHostFaults();
    InjectHostFault(c.op, c.nth, c.hostErrno);
    AddExitHook(RestoreHookedArchive, &hookedArchive);
    int code = EndCode([&] {
      OpenLockedAppend(hookedArchive, At("ARC.ZV"), AppendOptions{});
      // Longer than what is gathered: it goes out in two writes.
      Bytes block(3 * AppendOptions{}.gatherLimit + 10, 'B');
      AddToBlock(hookedArchive, block.data(), block.size());
      FinishLockedAppend(hookedArchive);
    });
    RemoveExitHook(RestoreHookedArchive, &hookedArchive);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ReadFileBytes(At("ARC.ZV")), text);
    if (hookedArchive.file.fd >= 0) close(hookedArchive.file.fd);
  }
}

// ---- the file test

TEST_F(DosFiles, OpensReadWriteAnswersWithoutAnyReport) {
  WriteFileBytes(At("ARC.ZV"), "x");
  fs::create_directory(dir.path / "SUB");
  EXPECT_TRUE(OpensForReadAndWrite(At("arc.zv")));
  // Every descriptor made, opened or only looked up, is closed again.
  EXPECT_EQ(HostCallCount(HostOp::Open) + HostCallCount(HostOp::Lookup), HostCallCount(HostOp::Close));
  EXPECT_FALSE(OpensForReadAndWrite(At("MISSING.ZV")));
  EXPECT_FALSE(OpensForReadAndWrite(At("SUB")));  // a directory counts as absent
  EXPECT_FALSE(OpensForReadAndWrite(At("NODIR") + "\\ARC.ZV"));
  EXPECT_FALSE(OpensForReadAndWrite(""));
  ResetHostFaults();
  InjectHostFault(HostOp::Open, 1, EACCES);  // read-only, as the host would say
  EXPECT_FALSE(OpensForReadAndWrite(At("ARC.ZV")));
  EXPECT_TRUE(fs::exists(At("ARC.ZV")));
  fs::permissions(At("ARC.ZV"), fs::perms::owner_read);
  std::optional<int> opened =
      RunWhereModesBind([&] { return OpensForReadAndWrite(At("ARC.ZV")) ? 1 : 0; }, {dir.path.string(), At("ARC.ZV")});
  if (!opened) GTEST_SKIP() << "as root the read-only case needs useradd, to run as a plain user";
  EXPECT_EQ(*opened, 0);
}

// ---- the seam

TEST_F(DosFiles, FaultsFromTheEnvironmentAndRetriedInterruptions) {
  WriteFileBytes(At("IN.TXT"), "abc");
  // Each entry is an operation, its count and the host's error number. The last entry has no such
  // form and must be passed over without harm to the others.
  setenv("DOSHOST_FAULT", "read:2:5,open:1:4,bogus", 1);
  InjectHostFaultFromEnvironment();
  unsetenv("DOSHOST_FAULT");
  TextFile file;
  AssignTextFile(file, At("IN.TXT"), buffer);
  // open:1:4 is an EINTR: retried, unseen.
  ResetTextFile(file);
  EXPECT_EQ(ReadTextByte(file), 'a');
  // The three bytes came in with a single read, so the next read is the second one, which the
  // fault waits for.
  EXPECT_EQ(HostCallCount(HostOp::Read), 1);
  file.position = file.filled;  // make the next byte need a read
  EXPECT_EQ(EndCode([&] { ReadTextByte(file); }), 162);  // read:2:5, an EIO
  CloseTextFile(file);
}

// DOSHOST_TONE_MS caps the wait of a tone in the test build; without it
// (and in the installed programs) a tone is waited for whole.
TEST_F(DosFiles, ToneWaitsFromTheEnvironment) {
  EXPECT_EQ(HostToneWait(500), 500u);
  struct Case {
    const char* setting;
    unsigned wait500;
    unsigned wait10;
  } cases[] = {{"20", 20, 10}, {"0", 0, 0}, {"soon", 500, 10}};
  for (const Case& c : cases) {
    hostToneLimitMs = -1;
    setenv("DOSHOST_TONE_MS", c.setting, 1);
    testing::internal::CaptureStderr();
    InjectHostFaultFromEnvironment();
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("DOSHOST_TONE_MS");
    EXPECT_EQ(HostToneWait(500), c.wait500) << c.setting;
    EXPECT_EQ(HostToneWait(10), c.wait10) << c.setting;
    EXPECT_EQ(said.empty(), std::string(c.setting) != "soon") << said;
  }
  hostToneLimitMs = -1;
}

// ---- the same file under other names

TEST_F(DosFiles, SameInodeTellsOneFileFromAnother) {
  WriteFileBytes(At("ONE.ZV"), "same bytes");
  WriteFileBytes(At("TWO.ZV"), "same bytes");
  fs::create_hard_link(At("ONE.ZV"), At("LINK.ZV"));
  fs::create_symlink(At("ONE.ZV"), At("SYM.ZV"));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Equal content is not enough and different names do not matter. Only the file behind the name
  // counts.
  const Case cases[] = {
      {"ONE.ZV", "ONE.ZV", true},
      {"ONE.ZV", "LINK.ZV", true},   // a second name of the file
      {"ONE.ZV", "SYM.ZV", true},    // followed to the file
      {"ONE.ZV", "TWO.ZV", false},   // a copy is another file
      {"TWO.ZV", "LINK.ZV", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    struct stat a{}, b{};
    // This is stat and not lstat, so SYM.ZV gives the data of ONE.ZV and not those of the link.
    ASSERT_EQ(stat(At(c.a).c_str(), &a), 0);
    ASSERT_EQ(stat(At(c.b).c_str(), &b), 0);
    EXPECT_EQ(SameInode(a, b), c.same);
  }
  // The same inode number on another device is another file.
  struct stat a{};
  ASSERT_EQ(stat(At("ONE.ZV").c_str(), &a), 0);
  struct stat elsewhere = a;
  elsewhere.st_dev = a.st_dev + 1;
  EXPECT_FALSE(SameInode(a, elsewhere));
}

}  // namespace
