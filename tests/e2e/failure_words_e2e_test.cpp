// Every failure also in words: ZVCONV and STOWMAIL started as a script
// starts them (no terminal), ZVCONFIG in a real one. Standard output holds
// the report line and nothing else, the exit code is its number, and
// standard error holds exactly one line that names the program, the file,
// what happened and what the user can do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"
#include "tmux_harness.h"

namespace fs = std::filesystem;

namespace {

// The whole of standard output: the report of code, its location four and
// four hexadecimal digits.
std::regex ReportOf(int code) {
  // Three digits and the terminator fill the four bytes, so code 2 becomes "002"; a code above 999
  // would be cut.
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  // The dots and the CR LF are part of the pattern, and the tests use it with regex_match, so any
  // byte before or after the report line makes the match fail.
  return std::regex(std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
}

std::string Handoff(const std::string& lineCount) { return CrLf(CobwebHandoffHead(lineCount)) + CrLf({"Hi."}); }

// A run's directory: files in it are made by the case, {dir} in a case's
// texts stands for its path.
struct FailureCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  // Runs before the owner change and before the snapshot, so whatever it makes counts as the state
  // the program found.
  void (*prepare)(const fs::path& dir);
  std::vector<std::string> environment;
  bool unprivileged;  // run as a user without root's way through permissions
  int code;           // 1: the refusal, with nothing on standard output
  const char* words;
};

std::string WithDir(std::string text, const fs::path& dir) {
  // The search starts at the front after each replacement, so the path put in must not itself
  // contain "{dir}", or the loop would not end. The 5 in the replacement is the length of that
  // mark.
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
    text.replace(at, 5, dir.string());
  return text;
}

void Nothing(const fs::path&) {}
// Two records of 62 bytes are 124, so 130 leaves 6 bytes over and the size check must refuse the
// file.
void LegacyOf130Bytes(const fs::path& dir) { WriteFileBytes(dir / "ZV.CFG", std::string(130, '\0')); }
// Exactly 2 * 62 bytes: a list of good size, so a failure in the cases built on it comes from the
// fault or the permissions and not from the file.
void LegacyOfTwoRecords(const fs::path& dir) { WriteFileBytes(dir / "ZV.CFG", std::string(124, '\0')); }
void UnreadableLegacy(const fs::path& dir) {
  LegacyOfTwoRecords(dir);
  // Write permission alone: the file is found, but opening it for reading is denied. Root passes
  // over file modes, which is why the cases using this set unprivileged.
  chmod((dir / "ZV.CFG").c_str(), 0200);
}
void ReadOnlyDirectory(const fs::path& dir) {
  LegacyOfTwoRecords(dir);
  // The mode is set last, after ZV.CFG has been written. The directory can still be entered and
  // read, but no ZV2.CFG can be made in it.
  chmod(dir.c_str(), 0555);
}
void GoodHandoff(const fs::path& dir) { WriteFileBytes(dir / "MSG.TXT", Handoff("1")); }
void WordForLineCount(const fs::path& dir) { WriteFileBytes(dir / "MSG.TXT", Handoff("many")); }
void PacketNameLeadingOut(const fs::path& dir) {
  std::vector<std::string> head = CobwebHandoffHead("1");
  head[6] = "..\\X";
  WriteFileBytes(dir / "MSG.TXT", CrLf(head));
}
void UnreadableHandoff(const fs::path& dir) {
  GoodHandoff(dir);
  // Owner may write but not read, as with the unreadable list, this time for the file STOWMAIL
  // takes its message from.
  chmod((dir / "MSG.TXT").c_str(), 0200);
}

// A row's prepare, environment and unprivileged together bring about one failure. The STOWMAIL
// rows set BIOS_ICA=D2 to get past the reader check; the last row leaves it out, and the same good
// hand-off file then ends in the refusal with code 1.
const FailureCase failureCases[] = {
    {"ZvconvWithoutZvCfg", "zvconv", {}, Nothing, {}, false, 2,
     "zvconv: ZV.CFG: no such file in {dir}; ZV2.CFG is as it was; run zvconv in the directory that holds ZV.CFG"},
    {"ZvconvZvCfgNotWholeRecords", "zvconv", {}, LegacyOf130Bytes, {}, false, 100,
     "zvconv: ZV.CFG is 130 bytes, not a whole number of 62-byte records; ZV2.CFG is as it was"},
    {"ZvconvDiskFull", "zvconv", {}, LegacyOfTwoRecords, {"DOSHOST_FAULT=write:1:28"}, false, 101,
     "zvconv: ZV2.CFG in {dir} cannot be written: the disk is full; ZV2.CFG is as it was; make room on the disk and "
     "run zvconv again"},
    {"ZvconvUnreadableZvCfg", "zvconv", {}, UnreadableLegacy, {}, true, 5,
     "zvconv: ZV.CFG: permission denied in {dir}; ZV2.CFG is as it was; ZV.CFG must be readable (it is not "
     "changed)"},
    {"ZvconvDirectoryNotWritable", "zvconv", {}, ReadOnlyDirectory, {}, true, 5,
     "zvconv: ZV2.CFG: permission denied in {dir}; ZV2.CFG is as it was; making ZV2.CFG needs write permission on "
     "the directory"},
    {"StowmailWithoutHandoffFile", "stowmail", {"NOSUCH.TXT", "ARCHIVE"}, Nothing, {"BIOS_ICA=D2"}, false, 2,
     "stowmail: NOSUCH.TXT: no such file in {dir}; nothing was archived; check the hand-off file (argument 1)"},
    {"StowmailWithoutArchiveDirectory", "stowmail", {"MSG.TXT", "ARCHIVE"}, GoodHandoff, {"BIOS_ICA=D2"}, false, 3,
     "stowmail: ARCHIVE: no such directory; nothing was archived; check the archive directory (argument 2) and the "
     "packet name (line 7)"},
    {"StowmailLineCountNoNumber", "stowmail", {"MSG.TXT", "."}, WordForLineCount, {"BIOS_ICA=D2"}, false, 106,
     "stowmail: MSG.TXT: line 17 holds \"many\", not a number of lines; nothing was archived"},
    {"StowmailPacketNameLeadingOut", "stowmail", {"MSG.TXT", "."}, PacketNameLeadingOut, {"BIOS_ICA=D2"}, false, 3,
     "stowmail: MSG.TXT: line 7 names the packet \"..\\X\", no plain file name; nothing was archived; check the "
     "archive directory (argument 2) and the packet name (line 7)"},
    {"StowmailDiskFull", "stowmail", {"MSG.TXT", "."}, GoodHandoff, {"BIOS_ICA=D2", "DOSHOST_FAULT=pwrite:1:28"},
     false, 101,
     "stowmail: ./COBWEB.ZV cannot be written: the disk is full; nothing was archived; make room on the disk and "
     "archive the message again"},
    {"StowmailUnreadableHandoff", "stowmail", {"MSG.TXT", "."}, UnreadableHandoff, {"BIOS_ICA=D2"}, true, 5,
     "stowmail: MSG.TXT: permission denied in {dir}; nothing was archived; check the permissions of the files and "
     "of the archive directory"},
    {"StowmailWithoutReader", "stowmail", {"MSG.TXT", "."}, GoodHandoff, {}, false, 1,
     "stowmail: Qmail DeLuxe2 is not active (BIOS_ICA is not D2); nothing was archived; stowmail runs only when the "
     "reader, or a script in its place, starts it"},
};

class FailureWords : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureWords, ReportOnStandardOutputWordsOnStandardError) {
  const FailureCase& c = GetParam();
  std::optional<TestUser> user;
  if (c.unprivileged && !(user = UnprivilegedTestUser())) GTEST_SKIP() << "needs root and useradd";
  TempDir dir;
  c.prepare(dir.path);
  if (user) {
    // The user's own directory and files, so that only their modes stand in the way.
    ASSERT_EQ(chown(dir.path.c_str(), user->uid, user->gid), 0);
    for (const auto& entry : fs::directory_iterator(dir.path))
      ASSERT_EQ(chown(entry.path().c_str(), user->uid, user->gid), 0);
  }
  std::vector<std::pair<std::string, std::string>> before = Snapshot(dir.path);
  Launch launch = ProgramLaunch(c.program, c.args, c.environment);
  launch.directory = dir.path;
  launch.keepStandardError = true;
  if (user) {
    launch.user = user->uid;
    launch.group = user->gid;
  }
  Outcome outcome = RunProgram(launch);
  EXPECT_EQ(outcome.Code(), c.code);
  if (c.code == 1) {
    EXPECT_EQ(outcome.out, "");
  } else {
    EXPECT_TRUE(std::regex_match(outcome.out, ReportOf(c.code))) << outcome.out;
  }
  EXPECT_EQ(outcome.err, WithDir(c.words, dir.path) + "\n");
  EXPECT_EQ(Snapshot(dir.path), before) << "a failed run changes no file";
}

// The row's name becomes the test's name, so it has to be unique in the table and made of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, FailureWords, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// ZVCONFIG's failures before the editor opens: nothing is shown to edit.
struct EditorFailureCase {
  const char* name;
  // An empty string stands for no argument at all: the test then leaves the word out of the
  // command.
  const char* argument;  // relative to the run's directory
  // The case uses 221, which is 2 * 110 + 1: one byte too many for two records.
  size_t listBytes;      // a ZV2.CFG of this size in the directory, 0: none
  int code;
  const char* words;
};

const EditorFailureCase editorFailureCases[] = {
    {"TypoDirectory", "typo-dir", 0, 3,
     "zvconfig: typo-dir: no such directory; nothing was changed; give the directory that holds ZV2.CFG, or none for "
     "the current one"},
    {"ListNotWholeRecords", "", 221, 100,
     "zvconfig: ZV2.CFG is 221 bytes, not a whole number of 110-byte records; nothing was changed"},
};

class EditorFailureWords : public ::testing::TestWithParam<EditorFailureCase> {};

TEST_P(EditorFailureWords, EndsBeforeTheEditorOpens) {
  SKIP_WITHOUT_TMUX();
  const EditorFailureCase& c = GetParam();
  TmuxTerminal terminal;
  // A directory of its own: the terminal's holds the harness's files.
  fs::path work = fs::path(terminal.Dir()) / "work";
  fs::create_directory(work);
  if (c.listBytes > 0) WriteFileBytes(work / "ZV2.CFG", std::string(c.listBytes, 'x'));
  std::vector<std::pair<std::string, std::string>> before = Snapshot(work);
  std::string command = TmuxTerminal::Quote(std::string(BIN_DIR) + "/zvconfig");
  // A quoted empty word would still reach the program as an argument, so it is added only when
  // there is one.
  if (*c.argument != '\0') command += " " + TmuxTerminal::Quote(c.argument);
  TmuxTerminal::Options options;
  options.workDir = work.string();
  ASSERT_TRUE(terminal.Start(command, options));
  // The exit is awaited first; the outputs, the screen and the directory are looked at once the
  // program is done.
  EXPECT_EQ(terminal.WaitForExit(), c.code) << terminal.Screen();
  EXPECT_TRUE(std::regex_match(terminal.Stdout(), ReportOf(c.code))) << terminal.Stdout();
  EXPECT_EQ(terminal.Stderr(), std::string(c.words) + "\n");
  // This text belongs to the open editor. Its absence from the screen shows that the run ended
  // before there was anything to edit.
  EXPECT_EQ(terminal.Screen().find("[Alt-F10] Quit/no save."), std::string::npos) << terminal.Screen();
  EXPECT_EQ(Snapshot(work), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorFailureWords, ::testing::ValuesIn(editorFailureCases),
                         [](const ::testing::TestParamInfo<EditorFailureCase>& param) { return param.param.name; });

}  // namespace
