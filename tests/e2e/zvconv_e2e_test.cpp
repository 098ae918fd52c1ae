// The real ZVCONV, run in a fresh directory of its own with no terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "doshost/files/record_file.h"
#include "filterstore/filter_record.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct ProgramRun {
  int exitCode;
  std::string output;
};

// A text field as stored: length byte, text, whatever lies behind it, then
// zeros up to the field's size.
void PutField(Bytes& out, std::string_view text, size_t maxLength, std::string_view behind = "") {
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), behind.begin(), behind.end());
  // text and behind together must fit into maxLength, as the subtraction is unsigned. ABC with a
  // maxLength of 9 gives the length 3, the three letters and six zeros, 10 bytes in all.
  out.insert(out.end(), maxLength - text.size() - behind.size(), 0);
}

void PutConferences(Bytes& out, std::initializer_list<int16_t> entries) {
  for (int16_t entry : entries) {
    // Low byte first: 300 is 0x012C and becomes 2C 01; -1 becomes FF FF.
    out.push_back(static_cast<uint8_t>(entry & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(entry) >> 8));
  }
  // The rest of the ten entries is filled with -1; two entries leave 16 bytes of 0xFF. More than
  // ten must not be given.
  out.insert(out.end(), 2 * (10 - entries.size()), 0xFF);
}

// Two first-version records: Archive mail to JOHN DOE in ABC, conferences 3
// and 7; Personal from SYSOP in every packet, conferences 12, (none), 300.
Bytes TwoLegacyRecords() {
  // A record of this layout is 1 + 31 + 10 + 20 = 62 bytes, so the two make 124.
  Bytes out = {7};
  PutField(out, "JOHN DOE", 30);
  PutField(out, "ABC", 9);
  PutConferences(out, {3, 7});
  out.push_back(11);
  PutField(out, "SYSOP", 30);
  PutField(out, "*", 9);
  PutConferences(out, {12, -1, 300});
  return out;
}

// What ZVCONV makes of them. The second record is built in the buffer of the
// first, so the remains of "JOHN DOE" and "ABC" stay behind the shorter texts.
Bytes TwoConvertedRecords() {
  // Now a record is 1 + 3 * 26 + 1 + 10 + 20 = 110 bytes. The one old name goes to the To field
  // for Archive and to From for Personal; the fields the old layout lacks get * and a zero match
  // byte.
  Bytes out = {Archive};
  PutField(out, "JOHN DOE", 25);
  PutField(out, "*", 25);
  PutField(out, "*", 25);
  out.push_back(0);
  PutField(out, "ABC", 9);
  PutConferences(out, {3, 7});
  out.push_back(Personal);
  // The length 1 and the * replace the length 8 and the J, so OHN DOE stays where it was.
  PutField(out, "*", 25, "OHN DOE");
  PutField(out, "SYSOP", 25);
  PutField(out, "*", 25);
  out.push_back(0);
  PutField(out, "*", 9, "BC");
  PutConferences(out, {12, -1, 300});
  return out;
}

class Zvconv : public testing::Test {
 protected:
  // Runs the program in dir; environment is one "NAME=value" or empty, the
  // arguments are words separated by blanks.
  ProgramRun RunProgram(const std::string& environment = "", const std::string& arguments = "") {
    std::vector<std::string> words;
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    Launch launch = ProgramLaunch("zvconv", words);
    if (!environment.empty()) launch.environment.push_back(environment);
    launch.directory = dir;
    // The member hides the launcher's function of the same name, hence the leading colons.
    Outcome outcome = ::RunProgram(launch);
    return {outcome.exitCode, outcome.out};
  }

  void WriteFile(const char* name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Bytes ReadFile(const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // symlink_status doesn't follow links, so a link that leads nowhere counts as there.
  bool Exists(const char* name) { return fs::exists(fs::symlink_status(dir / name)); }

  TempDir temp;
  // Copied from temp, which therefore has to be declared first.
  fs::path dir = temp.path;
};

void ExpectFailureReport(const std::string& output, int code) {
  // Room for three digits and the closing zero: 2 is shown as 002. Codes must lie from 0 to 999.
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  std::regex report(std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  // regex_match takes the whole output, so anything beyond the report fails.
  EXPECT_TRUE(std::regex_match(output, report)) << "output: " << output;
}

TEST_F(Zvconv, EmptyFileGivesEmptyFile) {
  WriteFile("ZV.CFG", {});
  ProgramRun run = RunProgram();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  ASSERT_TRUE(Exists("ZV2.CFG"));
  EXPECT_TRUE(ReadFile("ZV2.CFG").empty());
}

TEST_F(Zvconv, ConvertsRecordsIntoAnEmptiedZv2) {
  WriteFile("ZV.CFG", TwoLegacyRecords());
  // The result is 220 bytes; without the emptying, 110 bytes of 0x55 would stay behind it.
  WriteFile("ZV2.CFG", Bytes(330, 0x55));  // longer than the result: must be emptied first
  ProgramRun run = RunProgram();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile("ZV2.CFG"), TwoConvertedRecords());
  EXPECT_EQ(ReadFile("ZV.CFG"), TwoLegacyRecords());
}

TEST_F(Zvconv, ConvertedFileLoadsBackRecordByRecord) {
  WriteFile("ZV.CFG", TwoLegacyRecords());
  ASSERT_EQ(RunProgram().exitCode, 0);

  // Loaded as the editor loads ZV2.CFG: 110-byte records until the end.
  RecordFile file;
  AssignRecordFile(file, (dir / "ZV2.CFG").string(), filterRecordSize);
  ResetRecordFile(file);
  std::vector<FilterRecord> records;
  // The end is asked for before each read, so a file of 220 bytes gives two records and no attempt
  // at a third.
  while (!RecordFileAtEnd(file)) {
    records.emplace_back();
    ReadRecord(file, &records.back());
  }
  CloseRecordFile(file);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].action, Archive);
  EXPECT_EQ(Text(records[0].toName), "JOHN DOE");
  EXPECT_EQ(Text(records[0].fromName), "*");
  EXPECT_EQ(Text(records[0].packetName), "ABC");
  EXPECT_EQ(records[1].action, Personal);
  EXPECT_EQ(Text(records[1].toName), "*");
  EXPECT_EQ(Text(records[1].fromName), "SYSOP");
  EXPECT_EQ(Text(records[1].packetName), "*");
  // Entries are counted from 1: of 12, -1, 300 the third is 300.
  EXPECT_EQ(Conference(records[1], 3), 300);
  for (const FilterRecord& record : records) {
    EXPECT_EQ(Text(record.subject), "*");
    EXPECT_EQ(record.subjectMatch, MatchNotApplicable);
  }
}

TEST_F(Zvconv, MissingZvCfgLeavesZv2Alone) {
  for (bool zv2Before : {false, true}) {
    SCOPED_TRACE(zv2Before ? "with ZV2.CFG" : "without ZV2.CFG");
    // Takes away what an earlier pass may have left; removing a file that isn't there is no error.
    fs::remove(dir / "ZV2.CFG");
    if (zv2Before) WriteFile("ZV2.CFG", Bytes(110, 0x42));
    ProgramRun run = RunProgram();
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureReport(run.output, 2);
    EXPECT_EQ(Exists("ZV2.CFG"), zv2Before);
    if (zv2Before) {
      EXPECT_EQ(ReadFile("ZV2.CFG"), Bytes(110, 0x42));
    }
  }
}

TEST_F(Zvconv, IncompleteLastRecordEndsWith100LeavingTheOldList) {
  Bytes input = TwoLegacyRecords();
  // The first 124 bytes are two whole records, and the 6 more begin a third. Even the two good
  // ones must not reach ZV2.CFG.
  input.insert(input.end(), 6, 0x01);  // 130 bytes
  WriteFile("ZV.CFG", input);
  WriteFile("ZV2.CFG", Bytes(110, 0x42));
  ProgramRun run = RunProgram();
  EXPECT_EQ(run.exitCode, 100);
  ExpectFailureReport(run.output, 100);
  EXPECT_EQ(ReadFile("ZV2.CFG"), Bytes(110, 0x42));
}

struct FailureCase {
  const char* what;
  const char* fault;  // DOSHOST_FAULT: the n-th call of a kind fails with an errno
  int code;
};

// Zvconv already derives from testing::Test, so only the parameter interface is added.
class ZvconvFailure : public Zvconv, public testing::WithParamInterface<FailureCase> {};

TEST_P(ZvconvFailure, EndsWithItsErrorNumber) {
  const FailureCase& c = GetParam();
  WriteFile("ZV.CFG", TwoLegacyRecords());
  ProgramRun run = RunProgram(std::string("DOSHOST_FAULT=") + c.fault);
  EXPECT_EQ(run.exitCode, c.code);
  ExpectFailureReport(run.output, c.code);
  EXPECT_EQ(ReadFile("ZV.CFG"), TwoLegacyRecords());
  // A failed run makes no ZV2.CFG.
  EXPECT_FALSE(Exists("ZV2.CFG"));
}

// The middle number counts the program's calls of that kind, so a change that opens another file
// earlier shifts open:3 and open:8. On Linux 13 is EACCES, 28 ENOSPC and 5 EIO; the last value is
// the exit code expected. The first becomes the test's name, so letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Faults, ZvconvFailure,
    testing::Values(FailureCase{"ZvCfgRefused", "open:3:13", 5}, FailureCase{"ReadOnlyDirectory", "open:8:13", 5},
                    FailureCase{"DiskFull", "write:1:28", 101}, FailureCase{"FlushFails", "fsync:1:5", 162},
                    FailureCase{"RenameRefused", "rename:1:13", 5}),
    [](const testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.what); });

struct ArgumentCase {
  const char* what;
  const char* arguments;
  const char* outputStart;  // "" when nothing is shown
  bool converts;
  int exitCode;
};

class ZvconvArguments : public Zvconv, public testing::WithParamInterface<ArgumentCase> {};

// ZVCONV takes no word of its own: "--" is the only one it lets pass.
TEST_P(ZvconvArguments, OptionsAnswerOtherWordsAreRefused) {
  const ArgumentCase& c = GetParam();
  WriteFile("ZV.CFG", TwoLegacyRecords());
  ProgramRun run = RunProgram("", c.arguments);
  EXPECT_EQ(run.exitCode, c.exitCode);
  if (c.converts) {
    EXPECT_EQ(run.output, "");
  } else {
    EXPECT_EQ(run.output.rfind(c.outputStart, 0), 0u) << run.output;
  }
  EXPECT_EQ(Exists("ZV2.CFG"), c.converts);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ZvconvArguments,
    testing::Values(ArgumentCase{"Version", "--version", "ZVCONV 2.00\n", false, 0},
                    ArgumentCase{"Help", "--help", "Usage: zvconv\n", false, 0},
                    ArgumentCase{"VersionNotAlone", "x --version", "ZVCONV 2.00\n", false, 0},
                    ArgumentCase{"DoubleDash", "--", "", true, 0},
                    ArgumentCase{"OtherWord", "x", "", false, 64},
                    ArgumentCase{"LoneDash", "-", "", false, 64}),
    [](const testing::TestParamInfo<ArgumentCase>& test) { return std::string(test.param.what); });

}  // namespace
