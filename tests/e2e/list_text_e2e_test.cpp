// zvconfig --dump and --load, the real program with no terminal at all, as
// a script or git hook runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/filter_records.h"
#include "tests/support/program_launcher.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

Outcome Zvconfig(const std::vector<std::string>& args, const fs::path& dir, const std::string& input = "/dev/null",
                 std::vector<std::string> environment = {"LANG=C.UTF-8"}) {
  Launch launch = ProgramLaunch("zvconfig", args, std::move(environment));
  launch.directory = dir;
  launch.standardInput = input;
  launch.keepStandardError = true;
  return RunProgram(launch);
}

std::string ListOf(const std::vector<FilterRecord>& records) {
  std::string bytes;
  for (const FilterRecord& r : records) bytes += RecordBytes(r);
  return bytes;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// 150 filters (past the editor's hundred slots, which a list may carry),
// each text without bytes behind it: dumped, and loaded over a list as
// long, ZV2.CFG is byte for byte the dumped one, from a file and from
// standard input.
TEST(ListText, DumpedAndLoadedIsTheSameList) {
  TempDir dir;
  std::vector<FilterRecord> records;
  for (int i = 0; i < 150; ++i) {
    FilterRecord r = MakeRecord(static_cast<uint8_t>(1 + i % 5), i % 2 ? "ALL" : "*", "*", "*", MatchNotApplicable, "*",
                                {static_cast<int16_t>(i % 999)});
    for (auto* text : {&r.toName, &r.fromName}) std::fill(text->chars + text->length, text->chars + 25, 0);
    std::fill(r.subject.chars + 1, r.subject.chars + 25, 0);
    if (i % 3 == 0) {
      Assign(r.subject, "Caf\x82 \"news\"");
      r.subjectMatch = Partial;
    }
    records.push_back(r);
  }
  const std::string list = ListOf(records);
  WriteFileBytes(dir.path / "ZV2.CFG", list);
  Outcome dump = Zvconfig({"--dump", dir.path.string()}, dir.path);
  ASSERT_EQ(dump.Code(), 0) << dump.err;
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n') -
                std::count(dump.out.begin(), dump.out.end(), '#'),
            150);
  EXPECT_NE(dump.out.find("subject=\"Caf\xC3\xA9 \\\"news\\\"\" match=partial"), std::string::npos);
  WriteFileBytes(dir.path / "list.txt", dump.out);
  const std::string defaults = ListOf(std::vector<FilterRecord>(150, defaultFilterRecord));
  WriteFileBytes(dir.path / "ZV2.CFG", defaults);
  Outcome load = Zvconfig({"--load", "list.txt"}, dir.path);
  EXPECT_EQ(load.Code(), 0) << load.err;
  EXPECT_EQ(load.err, "");
  EXPECT_TRUE(ReadFileBytes(dir.path / "ZV2.CFG") == list);
  WriteFileBytes(dir.path / "ZV2.CFG", defaults);
  Outcome fromInput = Zvconfig({"--load", "-", "."}, dir.path, (dir.path / "list.txt").string());
  EXPECT_EQ(fromInput.Code(), 0) << fromInput.err;
  EXPECT_TRUE(ReadFileBytes(dir.path / "ZV2.CFG") == list);
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG", "list.txt"}));
}

// Outside a UTF-8 locale a byte the locale lacks is written \xNN, and read
// back the same.
TEST(ListText, TheCLocaleGetsEscapes) {
  TempDir dir;
  const std::string list = RecordBytes(MakeRecord(Archive, "ALL", "*", "\x82t\x82", Exact, "*"));
  WriteFileBytes(dir.path / "ZV2.CFG", list);
  Outcome dump = Zvconfig({"--dump"}, dir.path, "/dev/null", {"LC_ALL=C"});
  ASSERT_EQ(dump.Code(), 0) << dump.err;
  EXPECT_NE(dump.out.find("subject=\"\\x82t\\x82\""), std::string::npos) << dump.out;
  WriteFileBytes(dir.path / "list.txt", dump.out);
  WriteFileBytes(dir.path / "ZV2.CFG", "");
  EXPECT_EQ(Zvconfig({"--load", "list.txt"}, dir.path, "/dev/null", {"LC_ALL=C"}).Code(), 0);
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), list);
}

// Wrong lines are each named with their number, and nothing is written.
TEST(ListText, AWrongLineChangesNothing) {
  TempDir dir;
  const std::string list = RecordBytes(defaultFilterRecord);
  WriteFileBytes(dir.path / "ZV2.CFG", list);
  WriteFileBytes(dir.path / "list.txt",
                 "# two filters, two faults\n"
                 "to=ALL from=* subject=* match=n/a packet=* type=personal conferences=none\n"
                 "to=all from=* subject=* match=n/a packet=* type=personal conferences=none\n"
                 "\n"
                 "to=ALL from=* subject=* match=n/a packet=* type=personal conferences=1000\n");
  Outcome load = Zvconfig({"--load", "list.txt", "."}, dir.path);
  EXPECT_EQ(load.Code(), 65);
  EXPECT_EQ(load.err,
            "zvconfig: list.txt:3: to: \"all\" has small letters; the editor keeps it in capitals\n"
            "zvconfig: list.txt:5: conferences: entry 1 \"1000\" is outside -99 to 999\n"
            "zvconfig: list.txt: 2 wrong lines; ./ZV2.CFG was not changed\n");
  EXPECT_EQ(load.out, "");
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG"), list);
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG", "list.txt"}));
}

// A hundred filters at most, unless the list on the disk carries more.
TEST(ListText, AtMostAHundredFiltersOrWhatTheListCarries) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 101; ++i) text += "to=ALL from=* subject=* match=n/a packet=* type=personal conferences=none\n";
  WriteFileBytes(dir.path / "list.txt", text);
  Outcome load = Zvconfig({"--load", "list.txt"}, dir.path);
  EXPECT_EQ(load.Code(), 65);
  EXPECT_NE(load.err.find("list.txt:101: filter 101: a list holds at most 100 filters"), std::string::npos) << load.err;
  EXPECT_FALSE(fs::exists(dir.path / "ZV2.CFG"));
  WriteFileBytes(dir.path / "ZV2.CFG", ListOf(std::vector<FilterRecord>(120, defaultFilterRecord)));
  load = Zvconfig({"--load", "list.txt"}, dir.path);
  EXPECT_EQ(load.Code(), 0) << load.err;
  EXPECT_EQ(fs::file_size(dir.path / "ZV2.CFG"), 101 * filterRecordSize);
}

// What F10 would ask about is not asked: the list goes beside ZV2.CFG
// under the first free name, which is said, and the exit code is not 0.
TEST(ListText, AListThatCannotBeReplacedGoesBeside) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path / "ZV2.CFG").c_str(), 0600), 0);
  WriteFileBytes(dir.path / "ZV2.NEW", "taken");
  WriteFileBytes(dir.path / "list.txt", "to=BOB from=* subject=* match=n/a packet=* type=archive conferences=3\n");
  Outcome load = Zvconfig({"--load", "list.txt"}, dir.path);
  EXPECT_EQ(load.Code(), 73);
  EXPECT_NE(load.err.find("the list was written as ZV2.NE1"), std::string::npos) << load.err;
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.NE1"),
            RecordBytes(MakeRecord(Archive, "BOB", "*", "*", MatchNotApplicable, "*", {3})));
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.NEW"), "taken");
  struct stat st {};
  ASSERT_EQ(lstat((dir.path / "ZV2.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A list of two names gets the loaded list under both, as F10 gives it.
TEST(ListText, BothNamesOfAHardLinkedListShowIt) {
  TempDir dir;
  WriteFileBytes(dir.path / "ZV2.CFG", RecordBytes(defaultFilterRecord));
  fs::create_hard_link(dir.path / "ZV2.CFG", dir.path / "OTHER.CFG");
  WriteFileBytes(dir.path / "list.txt", "to=BOB from=* subject=* match=n/a packet=* type=archive conferences=none\n");
  EXPECT_EQ(Zvconfig({"--load", "list.txt"}, dir.path).Code(), 0);
  EXPECT_EQ(ReadFileBytes(dir.path / "OTHER.CFG"), ReadFileBytes(dir.path / "ZV2.CFG"));
  EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.CFG")[0], static_cast<char>(Archive));
}

TEST(ListText, CommandLinesItDoesNotTake) {
  TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--load"}, {"--load", "--help"}, {"--dump", "a", "b"}, {"--dump", "--wide"}}) {
    Outcome run = Zvconfig(args, dir.path);
    EXPECT_EQ(run.Code(), 64) << args.back();
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(Entries(dir.path).empty());
}

// In a sticky directory others write to, --load as the victim: another
// user's list is never replaced (the victim's goes beside it), and a link
// planted under the name, to the victim's private file, is never written
// through nor read into the list.
class ListTextShared : public VictimAndPrivateFile {
 protected:
  ListTextShared() : VictimAndPrivateFile("zvlisttext") {}

  Outcome LoadAsVictim(const fs::path& dir) {
    fs::path text = temp.path / "list.txt";
    WriteFileBytes(text, "to=BOB from=* subject=* match=n/a packet=* type=archive conferences=none\n");
    fs::permissions(text, fs::perms(0644));
    Launch launch = ProgramLaunch("zvconfig", {"--load", text.string(), dir.string()}, {"LANG=C.UTF-8"});
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid, SharedTestGroupId()};
    launch.keepStandardError = true;
    bool timedOut = false;
    Outcome outcome = FinishProgramWithin(StartProgram(launch), 30, timedOut);  // a guard against a hang only
    EXPECT_FALSE(timedOut);
    return outcome;
  }
};

TEST_F(ListTextShared, AnothersListOrLinkIsNeverWritten) {
  const std::string theirs = RecordBytes(defaultFilterRecord);
  const std::string ours = RecordBytes(MakeRecord(Archive, "BOB", "*", "*", MatchNotApplicable, "*"));
  fs::path dir = SharedDir(01777);
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(AsUser(other, [&] {
    WriteFileBytes(dir / "ZV2.CFG", theirs);
    return chmod((dir / "ZV2.CFG").c_str(), 0666) == 0;
  }));
  Outcome load = LoadAsVictim(dir);
  EXPECT_EQ(load.Code(), 73) << load.err;
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.CFG"), theirs);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.NEW"), ours);

  fs::remove(dir / "ZV2.CFG");
  fs::remove(dir / "ZV2.NEW");
  ASSERT_TRUE(AsUser(other, [&] { return symlink(privateFile.c_str(), (dir / "ZV2.CFG").c_str()) == 0; }));
  load = LoadAsVictim(dir);
  EXPECT_EQ(load.Code(), 73) << load.err;
  EXPECT_EQ(ReadFileBytes(privateFile), privateBytes);
  EXPECT_EQ(ReadFileBytes(dir / "ZV2.NEW"), ours);
  EXPECT_TRUE(fs::is_symlink(dir / "ZV2.CFG"));
}

}  // namespace
