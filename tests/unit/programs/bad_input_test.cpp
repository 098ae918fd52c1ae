// Files that other programs and remote systems wrote, at their worst: each
// gives its failure report or its documented result, and nothing crashes,
// hangs or writes outside the program's own files.
//
// Each run works in WORK inside a directory of the test's own, so a file
// made beside WORK (outside the program's directory) shows too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/test_console.h"
#include "filterstore/filter_record.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "zvconfig/editor.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

void ReportInputs(const char* what, int count) {
  testing::Test::RecordProperty("inputs_tried", count);
  std::printf("[ INPUTS   ] %s: %d inputs tried\n", what, count);
}

// Lines 1 to 17 of a good hand-off file, then two text lines.
std::vector<std::string> GoodHandoff() {
  std::vector<std::string> lines = CobwebHandoffHead("2");
  lines[0] = "Qmail DeLuxe2 message hand-off";
  lines.insert(lines.end(), {"Hello Bob,", "here they are."});
  return lines;
}

std::string HandoffWith(int line, const std::string& text) {
  std::vector<std::string> lines = GoodHandoff();
  lines[static_cast<size_t>(line - 1)] = text;
  return CrLf(lines);
}

const std::string hyphensLine = hyphens + "\r\n";
const std::string equalsLine = equals + "\r\n";

// ---------------------------------------------------------------- the hand-off file

struct HandoffCase {
  std::string name;
  std::string bytes;
  int code;
  std::string archive;  // the file made in the archive directory; empty: none
  std::function<void(const std::string&)> check = nullptr;  // of the archive's bytes
};

bool Has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// The block's text: what stands between its hyphen line and its equals line.
std::string BlockText(const std::string& archive) {
  size_t start = archive.rfind(hyphensLine);
  if (start == std::string::npos) return "<no block>";
  start += hyphensLine.size();
  size_t end = archive.find(equalsLine, start);
  if (end == std::string::npos) return "<no end>";
  return archive.substr(start, end - start);
}

std::vector<HandoffCase> HandoffCases() {
  std::vector<HandoffCase> cases;
  {
    std::vector<std::string> lines = GoodHandoff();
    lines[1] = "Cobweb\0BBS"s;
    lines[12] = "Bob\0Jones"s;
    lines[14] = "Turtle\0pictures"s;
    lines[17] = "a\0b"s;
    cases.push_back({"NUL bytes in the texts are kept as they are", CrLf(lines), 0, "COBWEB.ZV",
                     [](const std::string& a) {
                       EXPECT_TRUE(Has(a, "Source: Cobweb\0BBS (Tallinn).\r\n"s));
                       EXPECT_TRUE(Has(a, "To: Bob\0Jones\r\n"s));
                       EXPECT_TRUE(Has(a, "Subject: Turtle\0pictures"s));
                       EXPECT_EQ(BlockText(a), "a\0b\r\nhere they are.\r\n"s);
                     }});
  }
  cases.push_back({"a NUL in the packet name is refused", HandoffWith(7, "COB\0WEB"s), 3, ""});
  {
    std::vector<std::string> lines = GoodHandoff();
    const std::string longLine(100000, 'L');
    lines[1] = std::string(100000, 'S');
    lines[3] = std::string(100000, 'D');
    lines[6] = std::string(100000, 'P');
    lines[12] = std::string(100000, 'T');
    lines[17] = std::string(100000, 'x');
    cases.push_back({"lines of 100,000 characters are cut to their widths", CrLf(lines), 0, "PPPPPPPP.ZV",
                     [](const std::string& a) {
                       EXPECT_TRUE(Has(a, "Source: " + std::string(255, 'S') + " (" + std::string(255, 'D') + ").\r\n"));
                       EXPECT_TRUE(Has(a, "To: " + std::string(25, 'T') + "\r\n"));
                       EXPECT_EQ(BlockText(a), std::string(255, 'x') + "\r\nhere they are.\r\n");
                     }});
  }
  {
    // Only CR ends a line: the whole file is line 1, so the packet name
    // (line 7) is empty and the run is refused before anything is made.
    std::string text;
    for (const std::string& line : GoodHandoff()) text += line + "\n";
    cases.push_back({"lone LF line ends make one line: no packet name, refused", text, 3, ""});
    cases.push_back({"no line end at all: the same", std::string(5000, 'z'), 3, ""});
    cases.push_back({"an empty hand-off file: the same", "", 3, ""});
    cases.push_back({"an empty line 7 alone: the same", HandoffWith(7, ""), 3, ""});
  }
  cases.push_back({"a lineCount of 100,000 keeps its low 16 bits, -31072: no text", HandoffWith(17, "100000"), 0,
                   "COBWEB.ZV", [](const std::string& a) { EXPECT_EQ(BlockText(a), ""); }});
  cases.push_back({"a lineCount of $FFFF is -1: no text", HandoffWith(17, "$FFFF"), 0, "COBWEB.ZV",
                   [](const std::string& a) { EXPECT_EQ(BlockText(a), ""); }});
  cases.push_back({"a lineCount of 65,537 is 1", HandoffWith(17, "65537"), 0, "COBWEB.ZV",
                   [](const std::string& a) { EXPECT_EQ(BlockText(a), "Hello Bob,\r\n"); }});
  cases.push_back({"a lineCount of twenty digits keeps its low 16 bits, -1", HandoffWith(17, "99999999999999999999"), 0,
                   "COBWEB.ZV", [](const std::string& a) { EXPECT_EQ(BlockText(a), ""); }});
  cases.push_back({"a lineCount of 100,000 digits ends", HandoffWith(17, std::string(100000, '7')), 0, "COBWEB.ZV"});
  cases.push_back({"a lineCount of 32,767 beyond the text gives empty lines", HandoffWith(17, "32767"), 0,
                   "COBWEB.ZV", [](const std::string& a) {
                     std::string empties;
                     for (int i = 0; i < 32765; ++i) empties += "\r\n";
                     EXPECT_TRUE(BlockText(a) == "Hello Bob,\r\nhere they are.\r\n" + empties);
                   }});
  cases.push_back({"a lineCount that is no number", HandoffWith(17, "\x01\x7F"), 106, ""});
  return cases;
}

TEST(BadHandoff, EachGivesItsReportOrDocumentedResult) {
  int tried = 0;
  for (const HandoffCase& c : HandoffCases()) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFileBytes(box.handoff.string(), c.bytes);
    ProgramOutcome outcome = RunStowmailWith(box.handoff.string(), box.work.string());
    ++tried;
    EXPECT_EQ(outcome.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(ReportedCode(outcome.out), c.code) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, "");
    }
    std::vector<std::string> made;
    if (!c.archive.empty()) made.push_back(c.archive);
    EXPECT_EQ(Entries(box.work), made);
    EXPECT_EQ(Entries(box.root.path), (std::vector<std::string>{"HANDOFF.TXT", "WORK"}));
    if (!c.archive.empty() && c.check) {
      std::string archive = ReadFileBytes((box.work / c.archive).string());
      EXPECT_TRUE(archive.starts_with("Zelvane 2.00 message archive\r\n")) << archive.substr(0, 40);
      EXPECT_TRUE(archive.ends_with(equalsLine));
      c.check(archive);
    }
  }
  ReportInputs("STOWMAIL hand-off files", tried);
}

// ---------------------------------------------------------------- the packet name

struct PacketCase {
  std::string packetLine;  // line 7 as it stands
  int code;
  std::string archive;     // the file made in the archive directory; empty: none
};

// A name with a separator, a drive colon or a control byte could lead out of
// the archive directory, and an empty one names no archive: each is refused
// (3) before anything is made; any other name is a plain file name inside
// it, however odd.
const PacketCase packetCases[] = {
    {"..", 0, "...ZV"},
    {".", 0, "..ZV"},
    {"", 3, ""},  // an empty line 7 names no file, only the hidden ".ZV"
    {" ", 0, " .ZV"},
    {"AB ", 0, "AB .ZV"},  // a trailing blank stays
    {"\x7F", 0, "\x7F.ZV"},  // 0x7F is the glyph of code page 437, no control byte
    {"\xFD\x80\xFF", 0, "\xFD\x80\xFF.ZV"},
    {"*", 0, "*.ZV"},
    {"?", 0, "?.ZV"},
    {"CON", 0, "CON.ZV"},  // a DOS device name is a plain file here
    {"%s%n", 0, "%s%n.ZV"},
    {"~", 0, "~.ZV"},
    {"COBWEB12345", 0, "COBWEB12.ZV"},  // cut to eight
    {"../X", 3, ""},
    {"..\\X", 3, ""},
    {"../../../../etc/passwd", 3, ""},
    {"..\\..\\..\\etc", 3, ""},
    {"a/b", 3, ""},
    {"a\\b", 3, ""},
    {"/etc", 3, ""},
    {"\\etc", 3, ""},
    {"/", 3, ""},
    {"\\", 3, ""},
    {"C:X", 3, ""},
    {"C:", 3, ""},
    {"C:\\X", 3, ""},
    {"\x01", 3, ""},
    {"\x1B[2J", 3, ""},
    {"\x1B]0;x\x07", 3, ""},
    {"\t", 3, ""},
    {"A\x1A", 0, "A.ZV"},  // a Ctrl-Z ends the text: the packet name is "A"
    {"\xFF/", 3, ""},
    {"COBWEB/", 3, ""},
    {"\n", 3, ""},  // a lone LF is part of the line
};

TEST(BadHandoff, PacketNamesNeverLeaveTheArchiveDirectory) {
  int tried = 0;
  for (const PacketCase& c : packetCases) {
    SCOPED_TRACE("packet name \"" + c.packetLine + "\"");
    Sandbox box;
    WriteFileBytes(box.handoff.string(), HandoffWith(7, c.packetLine));
    ProgramOutcome outcome = RunStowmailWith(box.handoff.string(), box.work.string());
    ++tried;
    EXPECT_EQ(outcome.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(ReportedCode(outcome.out), c.code) << outcome.out;
    }
    std::vector<std::string> made;
    if (!c.archive.empty()) made.push_back(c.archive);
    EXPECT_EQ(Entries(box.work), made);
    EXPECT_EQ(Entries(box.root.path), (std::vector<std::string>{"HANDOFF.TXT", "WORK"}));
  }
  ReportInputs("STOWMAIL packet names", tried);
}

TEST(BadHandoff, PacketNameOfADirectoryOrAnotherCase) {
  Sandbox box;
  WriteFileBytes(box.handoff.string(), HandoffWith(7, "SUB"));
  fs::create_directory(box.work / "SUB.ZV");
  ProgramOutcome outcome = RunStowmailWith(box.handoff.string(), box.work.string());
  EXPECT_EQ(outcome.code, 5);
  EXPECT_EQ(ReportedCode(outcome.out), 5) << outcome.out;
  EXPECT_TRUE(fs::is_directory(box.work / "SUB.ZV"));
  EXPECT_TRUE(fs::is_empty(box.work / "SUB.ZV"));

  // Names are looked up without regard to case: "cobweb" finds COBWEB.ZV.
  WriteFileBytes((box.work / "COBWEB.ZV").string(), "OLD\r\n");
  WriteFileBytes(box.handoff.string(), HandoffWith(7, "cobweb"));
  outcome = RunStowmailWith(box.handoff.string(), box.work.string());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(ReadFileBytes((box.work / "COBWEB.ZV").string()).starts_with("OLD\r\nFrom: Ann Smith"));
  EXPECT_EQ(Entries(box.work), (std::vector<std::string>{"COBWEB.ZV", "SUB.ZV"}));
}

// ---------------------------------------------------------------- ZV2.CFG

FilterRecord WorstRecord() {
  FilterRecord r;
  std::memset(&r, 0xFF, sizeof r);  // every length byte 255, action and match 255
  return r;
}

struct ConfigCase {
  std::string name;
  std::string bytes;
  std::vector<int> keys;
  int code;  // 0: saved
  std::function<void(const std::string&)> check = nullptr;  // of ZV2.CFG after the run
};

std::vector<ConfigCase> ConfigCases() {
  std::vector<ConfigCase> cases;
  const std::string worst = RecordBytes(WorstRecord());
  cases.push_back({"every length byte 255, action and match 255: shown, kept as read", worst + worst,
                   {KeyRight, KeyLeft, KeyF4, KeyEnter, KeyF6, KeyEnter, KeyF10}, 0,
                   [worst](const std::string& after) { EXPECT_TRUE(after == worst + worst); }});
  {
    ConfigCase c{"a field with length 255 edited is cut to its width", worst, {KeyF1, KeyEnter}, 0};
    c.check = [](const std::string& after) {
      ASSERT_EQ(after.size(), filterRecordSize);
      const FilterRecord& r = *reinterpret_cast<const FilterRecord*>(after.data());
      EXPECT_EQ(r.toName.length, 25);
      EXPECT_EQ(r.fromName.length, 255);  // untouched fields are written back as read
      EXPECT_EQ(r.action, 255);
    };
    cases.push_back(c);
  }
  {
    std::string bytes;
    for (int i = 0; i < 150; ++i) {
      FilterRecord r = MakeRecord(Archive, "USER", "*", "*", 0, "*", {static_cast<int16_t>(i)});
      bytes += RecordBytes(r);
    }
    cases.push_back({"150 records: the 50 beyond the slots are written back after them", bytes,
                     {KeyLeft, KeyF9, KeyF10}, 0, [bytes](const std::string& after) {
                       EXPECT_TRUE(after == bytes.substr(0, 99 * filterRecordSize) + bytes.substr(100 * filterRecordSize));
                     }});
    cases.push_back({"101 records and a piece", bytes.substr(0, 101 * filterRecordSize + 3), {}, 100});
  }
  const std::string good = RecordBytes(MakeRecord(Divert, "ALL", "JOHN", "Hi", Exact, "MYBBS", {1}));
  cases.push_back({"a truncated last record", good + good + good.substr(0, 50), {}, 100});
  cases.push_back({"a single byte", "\x04", {}, 100});
  return cases;
}

class BadConfig : public testing::Test {};

TEST_F(BadConfig, EachGivesItsReportOrDocumentedResult) {
  int tried = 0;
  for (const ConfigCase& c : ConfigCases()) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path config = box.work / "ZV2.CFG";
    WriteFileBytes(config.string(), c.bytes);
    TestConsole& console = UseTestConsole();
    for (int key : c.keys) PressKeyCode(console, key);
    PressKeyCode(console, KeyF10);
    testing::internal::CaptureStdout();
    EditorRun run = RunEditorWith(box.work.string());
    std::string out = testing::internal::GetCapturedStdout();
    ++tried;
    ASSERT_EQ(run.stop, EditorStop::Ended);
    EXPECT_EQ(run.exitCode, c.code);
    if (c.code != 0) {
      EXPECT_EQ(ReportedCode(out), c.code) << out;
      EXPECT_TRUE(ReadFileBytes(config.string()) == c.bytes);  // a failed load changes nothing
    }
    if (c.check) c.check(ReadFileBytes(config.string()));
    EXPECT_EQ(Entries(box.work), std::vector<std::string>{"ZV2.CFG"});
    EXPECT_EQ(Entries(box.root.path), std::vector<std::string>{"WORK"});
  }
  ReportInputs("ZVCONFIG lists", tried);
}

TEST_F(BadConfig, RecordOfOnlyFFBytesShowsClippedTexts) {
  Sandbox box;
  WriteFileBytes((box.work / "ZV2.CFG").string(), RecordBytes(WorstRecord()));
  UseTestConsole();
  ASSERT_EQ(RunEditorWith(box.work.string()).stop, EditorStop::WaitingForKey);
  // The texts stop at their widths; the unknown values show as something of
  // their own and the next field's cells are untouched.
  EXPECT_EQ(RowText(5, 21, 45), std::string(25, '\xFF'));
  EXPECT_EQ(RowText(5, 46, 80), std::string(35, ' '));
  EXPECT_EQ(RowText(10, 21, 29), std::string(9, '\xFF'));
  EXPECT_EQ(RowText(10, 30, 80), std::string(51, ' '));
  EXPECT_NE(RowText(12, 21, 40), std::string(20, ' '));
  EXPECT_NE(RowText(8, 21, 40), std::string(20, ' '));
  EXPECT_EQ(RowText(14, 21, 70), std::string(50, ' '));  // every entry -1: no conference
}

// Numbers of five digits and a sign (which ZVCONV copies from a first-version
// file) run past the 50 cells of ten entries and on into row 15; moving to
// another record clears the 50 cells, and the run-on stays until drawn over.
TEST_F(BadConfig, WideConferenceNumbersRunOnPastTheClearedCells) {
  Sandbox box;
  FilterRecord wide = MakeRecord(Archive, "A", "*", "*", 0, "*", std::vector<int16_t>(10, -32768));
  FilterRecord narrow = MakeRecord(Archive, "B", "*", "*", 0, "*", {1});
  WriteFileBytes((box.work / "ZV2.CFG").string(), RecordBytes(wide) + RecordBytes(narrow));
  TestConsole& console = UseTestConsole();
  PressKeyCode(console, KeyRight);
  ASSERT_EQ(RunEditorWith(box.work.string()).stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(14, 21, 70), "   1" + std::string(46, ' '));
  EXPECT_EQ(RowText(14, 71, 80), "32768 -327");
  EXPECT_EQ(RowText(15), "68 -32768 " + std::string(70, ' '));
  EXPECT_EQ(RowText(16, 1, 17), "Record   2 of   2");
}

// Saving asks whether to write ZV2.NEW instead; Abandon ends with 5, as the
// save over the directory did before the question.
TEST_F(BadConfig, ListThatIsADirectoryStartsANewListAndAbandonEndsWith5) {
  Sandbox box;
  fs::create_directory(box.work / "ZV2.CFG");
  TestConsole& console = UseTestConsole();
  PressKeyCodes(console, {KeyF10, 'a'});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EditorRun run = RunEditorWith(box.work.string());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(ReportedCode(out), 5) << out;
  EXPECT_EQ(err, "zvconfig: " + (box.work / "ZV2.CFG").string() +
                     " can't be replaced; ZV2.CFG is as it was, the edits were not saved; check the permissions of "
                     "ZV2.CFG and of its directory\n");
  EXPECT_TRUE(fs::is_directory(box.work / "ZV2.CFG"));
  EXPECT_EQ(Entries(box.work), std::vector<std::string>{"ZV2.CFG"});
}

// A named pipe where a list should be is no list: nothing is read from it or
// written to it. ZVCONFIG starts a new list and asks at the save, as for any
// list it cannot replace (A ends with 5); ZVCONV refuses it with 5 before
// ZV2.CFG is created.
TEST_F(BadConfig, ListThatIsANamedPipeIsRefusedWith5) {
  Sandbox box;
  ASSERT_EQ(mkfifo((box.work / "ZV2.CFG").c_str(), 0644), 0);
  TestConsole& console = UseTestConsole();
  PressKeyCodes(console, {KeyF10, 'a'});
  testing::internal::CaptureStdout();
  EditorRun run = RunEditorWith(box.work.string());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(RowText(2, 1, 34), "Creating new Zelvane config file: ");
  EXPECT_EQ(RowText(21, 1, 53), "ZV2.CFG can't be replaced. Write ZV2.NEW or Abandon? ");
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(ReportedCode(out), 5) << out;
  EXPECT_TRUE(fs::is_fifo(box.work / "ZV2.CFG"));
  EXPECT_EQ(Entries(box.work), std::vector<std::string>{"ZV2.CFG"});

  fs::rename(box.work / "ZV2.CFG", box.work / "ZV.CFG");
  ProgramOutcome converted = RunZvconvIn(box.work);
  EXPECT_EQ(converted.code, 5);
  EXPECT_EQ(ReportedCode(converted.out), 5) << converted.out;
  // Refused at opening, before ZV2.CFG is created.
  EXPECT_EQ(Entries(box.work), (std::vector<std::string>{"ZV.CFG"}));
}

// ---------------------------------------------------------------- ZV.CFG

std::string Legacy(uint8_t kind, uint8_t nameLength, const std::string& name, uint8_t packetLength,
                   const std::string& packet) {
  std::string bytes(62, '\xFF');
  bytes[0] = static_cast<char>(kind);
  bytes[1] = static_cast<char>(nameLength);
  bytes.replace(2, name.size(), name);
  bytes[32] = static_cast<char>(packetLength);
  bytes.replace(33, packet.size(), packet);
  return bytes;
}

struct LegacyCase {
  std::string name;
  std::string bytes;
  int code;
  size_t records;  // in ZV2.CFG afterwards
  std::function<void(const std::vector<FilterRecord>&)> check = nullptr;
};

std::vector<LegacyCase> LegacyCases() {
  const std::string thirty(30, 'N');
  std::vector<LegacyCase> cases;
  cases.push_back({"kinds 0 and 255 become filters of type N/A with the name in To",
                   Legacy(0, 4, "ZERO", 1, "*") + Legacy(255, 3, "MAX", 3, "PKT"), 0, 2,
                   [](const std::vector<FilterRecord>& r) {
                     for (const FilterRecord& f : r) {
                       EXPECT_EQ(f.action, NotApplicable);
                       EXPECT_EQ(Text(f.fromName), "*");
                       EXPECT_EQ(Text(f.subject), "*");
                       EXPECT_EQ(f.subjectMatch, MatchNotApplicable);
                     }
                     EXPECT_EQ(Text(r[0].toName), "ZERO");
                     EXPECT_EQ(Text(r[1].toName), "MAX");
                     EXPECT_EQ(Text(r[1].packetName), "PKT");
                   }});
  cases.push_back({"unterminated names (length 255) give their first 25 and 9 characters",
                   Legacy(7, 255, thirty, 255, "PACKETXYZ") + Legacy(2, 255, std::string(30, '\xFF'), 255, ""), 0, 2,
                   [thirty](const std::vector<FilterRecord>& r) {
                     EXPECT_EQ(Text(r[0].toName), thirty.substr(0, 25));
                     EXPECT_EQ(Text(r[0].packetName), "PACKETXYZ");
                     EXPECT_EQ(r[0].action, Archive);
                     EXPECT_EQ(Text(r[1].fromName), std::string(25, '\xFF'));
                     EXPECT_EQ(r[1].packetName.length, 9);
                     EXPECT_EQ(r[1].action, Delete);
                   }});
  cases.push_back({"every byte 255", std::string(62 * 3, '\xFF'), 0, 3, [](const std::vector<FilterRecord>& r) {
                     for (const FilterRecord& f : r) EXPECT_EQ(f.toName.length, 25);
                   }});
  cases.push_back({"a truncated last record: 100, and no ZV2.CFG made",
                   Legacy(1, 1, "A", 1, "*") + Legacy(5, 1, "B", 1, "*") + std::string(10, '\x07'), 100, 0});
  cases.push_back({"an empty ZV.CFG gives an empty ZV2.CFG", "", 0, 0});
  {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += Legacy(static_cast<uint8_t>(i % 256), 5, "NAME" + std::to_string(i % 10), 1, "*");
    cases.push_back({"5,000 records of every kind", many, 0, 5000});
  }
  return cases;
}

TEST(BadLegacyFile, EachGivesItsReportOrDocumentedResult) {
  int tried = 0;
  for (const LegacyCase& c : LegacyCases()) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFileBytes((box.work / "ZV.CFG").string(), c.bytes);
    ProgramOutcome outcome = RunZvconvIn(box.work);
    ++tried;
    EXPECT_EQ(outcome.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(ReportedCode(outcome.out), c.code) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, "");
    }
    std::vector<std::string> expected = {"ZV.CFG"};
    // A failed run leaves no ZV2.CFG where there was none.
    if (c.code == 0) expected.push_back("ZV2.CFG");
    EXPECT_EQ(Entries(box.work), expected);
    std::string converted = ReadFileBytes((box.work / "ZV2.CFG").string());
    ASSERT_EQ(converted.size(), c.records * filterRecordSize);
    std::vector<FilterRecord> records(c.records);
    if (c.records > 0) std::memcpy(records.data(), converted.data(), converted.size());
    if (c.check) c.check(records);
    EXPECT_TRUE(ReadFileBytes((box.work / "ZV.CFG").string()) == c.bytes);
    EXPECT_EQ(Entries(box.root.path), std::vector<std::string>{"WORK"});
  }
  ReportInputs("ZVCONV first-version files", tried);
}

TEST(BadLegacyFile, DirectoryOrMissingFileLeavesZv2cfgUntouched) {
  Sandbox box;
  WriteFileBytes((box.work / "ZV2.CFG").string(), "old list");
  ProgramOutcome missing = RunZvconvIn(box.work);
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(ReportedCode(missing.out), 2) << missing.out;
  fs::create_directory(box.work / "ZV.CFG");
  ProgramOutcome directory = RunZvconvIn(box.work);
  EXPECT_EQ(directory.code, 5);
  EXPECT_EQ(ReportedCode(directory.out), 5) << directory.out;
  EXPECT_EQ(ReadFileBytes((box.work / "ZV2.CFG").string()), "old list");
  EXPECT_EQ(Entries(box.work), (std::vector<std::string>{"ZV.CFG", "ZV2.CFG"}));
}

// ---------------------------------------------------------------- directories named too long

// A directory of its own whose path is exactly length characters long.
// Cut to the 255 characters a path may have, a longer path would name another
// file, in a directory above it.
fs::path DirectoryOfLength(const fs::path& root, size_t length) {
  fs::path deep = root;
  while (deep.string().size() + 1 + 40 < length) deep /= std::string(40, 'd');
  size_t last = length - deep.string().size() - 1;
  deep /= std::string(last, 'e');
  fs::create_directories(deep);
  return deep;
}

// Every file under root, with its path from root.
std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TooLongDirectory, StowmailRefusesAnArchivePathThatWouldBeCut) {
  // The directory, a backslash, COBWEB and .ZV: 245 + 10 characters fit.
  for (size_t length : {245u, 246u, 300u}) {
    SCOPED_TRACE(length);
    TempDir root;
    fs::path deep = DirectoryOfLength(root.path, length);
    ASSERT_EQ(deep.string().size(), length);
    WriteFileBytes((root.path / "HANDOFF.TXT").string(), HandoffWith(7, "COBWEB"));
    ProgramOutcome outcome = RunStowmailWith((root.path / "HANDOFF.TXT").string(), deep.string());
    std::vector<std::string> files = {"HANDOFF.TXT"};
    if (length == 245) {
      EXPECT_EQ(outcome.code, 0);
      files.push_back(fs::relative(deep / "COBWEB.ZV", root.path).string());
    } else {
      EXPECT_EQ(outcome.code, 3);
      EXPECT_EQ(ReportedCode(outcome.out), 3) << outcome.out;
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesUnder(root.path), files);
  }
}

TEST(TooLongDirectory, ZvconfigRefusesAListPathThatWouldBeCut) {
  // The directory, a backslash and ZV2.CFG: 247 + 8 characters fit.
  for (size_t length : {247u, 248u, 300u}) {
    SCOPED_TRACE(length);
    TempDir root;
    fs::path deep = DirectoryOfLength(root.path, length);
    ASSERT_EQ(deep.string().size(), length);
    TestConsole& console = UseTestConsole();
    PressKeyCode(console, KeyF10);
    testing::internal::CaptureStdout();
    EditorRun run = RunEditorWith(deep.string());
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> files;
    if (length == 247) {
      EXPECT_EQ(run.exitCode, 0);
      files.push_back(fs::relative(deep / "ZV2.CFG", root.path).string());
    } else {
      EXPECT_EQ(run.exitCode, 3);
      EXPECT_EQ(ReportedCode(out), 3) << out;
    }
    EXPECT_EQ(FilesUnder(root.path), files);
  }
}

}  // namespace
