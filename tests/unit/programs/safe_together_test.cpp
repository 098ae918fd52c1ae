// The files stay whole when runs overlap or die: STOWMAIL's lock and journal,
// ZVCONFIG's answer to a list changed on disk, saving that keeps every name
// and attribute of a file, ZVCONV that never touches ZV.CFG, and the path
// lookup.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "doshost/files/append_journal.h"
#include "doshost/files/record_file.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/files/text_file.h"
#include "doshost/files/locked_append.h"
#include "stowmail/stowmail.h"
#include "doshost/files/dos_paths.h"
#include "doshost/calls/fault_seam.h"
#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/test_console.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/handoff_files.h"
#include "tests/support/test_files.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "zvconfig/editor.h"

namespace fs = std::filesystem;

namespace {

std::string HandoffText() { return CrLf(CobwebHandoffHead("2")) + CrLf({"Hello Bob,", "here they are."}); }

// The name of the user of uid and a blank, or nothing when it has none.
std::string UserNameOf(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry == nullptr ? "" : std::string(entry->pw_name) + " ";
}

void PutJournal(const fs::path& path, const AppendJournal& journal) {
  int fd = -1;
  ASSERT_FALSE(WriteAppendJournal(path.string(), journal, fd, Here::current()).Failed());
  close(fd);
}

class ArchiveTogether : public testing::Test {
 protected:
  Sandbox box{"ARCH"};
  const fs::path& archives = box.work;
  const fs::path& handoff = box.handoff;
  fs::path Archive() const { return archives / "COBWEB.ZV"; }
  fs::path Journal() const { return archives / "COBWEB.ZV-journal"; }
  std::string header, block;  // what a clean run writes

  void SetUp() override {
    WriteFileBytes(handoff, HandoffText());
    ASSERT_EQ(Run().code, 0);
    std::string archive = ReadFileBytes(Archive());
    size_t headerEnd = 0;
    for (int line = 0; line < 4; ++line) headerEnd = archive.find("\r\n", headerEnd) + 2;
    header = archive.substr(0, headerEnd);
    block = archive.substr(headerEnd);
    fs::remove(Archive());
  }
  void TearDown() override { ResetHostFaults(); }
  // How this test's runs append to the archive.
  AppendOptions options;
  ProgramOutcome Run() { return RunStowmailWith(handoff.string(), archives.string(), options); }
};

// A journal found under the lock is a dead run's: its block is taken off
// (and its Ctrl-Z put back) before this run appends.
TEST_F(ArchiveTogether, ADeadRunsJournalIsUndoneFirst) {
  struct Case {
    const char* what;
    std::string original;  // the archive before the dead run
    std::string tail;      // what that run cut off its end
    std::string deadBlock;  // what it was writing
    std::string before;    // the archive as the dead run left it
    std::string after;     // after the next run
  };
  const std::string old = "OLD\r\n";
  const std::string zeros(block.size(), '\0');
  const Case cases[] = {
      {"a partial block after a cut Ctrl-Z", old + "\x1A", "\x1A", block, old + "From: Ann Sm", old + block},
      {"a partial block, no Ctrl-Z", old, "", block, old + "From: Ann Smith   To", old + block},
      {"the Ctrl-Z not yet cut", old + "\x1A", "\x1A", block, old + "\x1A", old + block},
      {"a block torn into zeros", old, "", block, old + zeros, old + block},
      {"a new archive with half its header", "", "", header + block, "Zelvane 2.00 mes", header + block},
      {"the whole block, its journal's removal lost", old, "", block, old + block, old + block + block},
      {"the whole block and later ones", old, "", block, old + block + "LATER\r\n", old + block + "LATER\r\n" + block},
      {"another archive", old, "", block, "OTHER\r\nKEPT\r\n", "OTHER\r\nKEPT\r\n" + block},
      {"an archive that moved on past the block", old, "", block, old + zeros + "MORE\r\n",
       old + zeros + "MORE\r\n" + block},
      // Another program appended after the dead run made its journal and
      // before it wrote anything: shorter than the block, but not its bytes.
      {"a line another program appended", old, "", block, old + "APPENDED\r\n", old + "APPENDED\r\n" + block},
      {"a line another program wrote over the Ctrl-Z", old + "\x1A", "\x1A", block, old + "BY HAND\r\n",
       old + "BY HAND\r\n" + block},
  };
  // The dead run's journal in the archive's attribute, and in a file.
  for (bool inAttribute : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (inAttribute ? ", attribute" : ", file"));
    fs::remove(Archive());
    WriteFileBytes(Archive(), c.before);
    if (inAttribute) {
      ASSERT_TRUE(PutJournalAttribute(Archive().string(), JournalFor(c.original, c.tail, c.deadBlock)));
    } else {
      PutJournal(Journal(), JournalFor(c.original, c.tail, c.deadBlock));
    }
    ProgramOutcome outcome = Run();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_EQ(ReadFileBytes(Archive()), c.after);
    EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
    EXPECT_EQ(JournalAttributeOf(Archive().string()), "");
  }
  // A journal its writer did not finish: the archive was never touched.
  WriteFileBytes(Archive(), old);
  WriteFileBytes(Journal(), "ZVJRNL2\n\x01\x02");
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(ReadFileBytes(Archive()), old + block);
  EXPECT_FALSE(fs::exists(Journal()));
}

// A crash mid-block, then the directory copied (as cp -a or rsync do, or a
// disk attached under another device number): the files have new inode
// numbers, and the journal still knows its archive by what it holds.
TEST_F(ArchiveTogether, AJournalFollowsItsArchiveToANewInode) {
  const std::string old = "OLD\r\n\x1A";
  WriteFileBytes(Archive(), "OLD\r\n" + block.substr(0, block.size() / 2));
  PutJournal(Journal(), JournalFor(old, "\x1A", block));
  fs::path copied = box.root.path / "COPY";
  fs::copy(archives, copied, fs::copy_options::recursive);
  struct stat original {};
  struct stat copy {};
  ASSERT_EQ(stat(Archive().c_str(), &original), 0);
  ASSERT_EQ(stat((copied / "COBWEB.ZV").c_str(), &copy), 0);
  ASSERT_NE(original.st_ino, copy.st_ino);
  ProgramOutcome outcome = RunStowmailWith(handoff.string(), copied.string(), options);
  EXPECT_EQ(outcome.code, 0) << outcome.out;
  EXPECT_EQ(ReadFileBytes(copied / "COBWEB.ZV"), "OLD\r\n" + block);
  EXPECT_EQ(Entries(copied), std::vector<std::string>{"COBWEB.ZV"});
}

// A journal attribute travels with its archive wherever the archive is
// copied with its attributes (cp -a, rsync -X): on the copy it is as
// harmless as a journal file copied along, since it knows its archive by
// what it holds. The copy is made by cp -a itself.
TEST_F(ArchiveTogether, AJournalAttributeCopiedWithItsArchiveIsHarmless) {
  struct Case {
    const char* what;
    std::string original;  // the archive before the dead run
    std::string deadBlock;  // what it was writing
    std::string before;    // the archive as the dead run left it
    std::string copy;      // the copy as it is by the next run on it (edited by hand)
    std::string after;     // the copy after that run
  };
  const std::string old = "OLD\r\n";
  const Case cases[] = {
      {"a crash mid-block", old, block, old + "From: Ann", old + "From: Ann", old + block},
      {"a run that succeeded, its removal lost", old, block, old + block, old + block, old + block + block},
      {"the copy grown by hand past the block", old, block, old + block, old + block + "MORE\r\n",
       old + block + "MORE\r\n" + block},
      {"the copy rewritten by hand", old, block, old + "From: Ann", "EDITED\r\n", "EDITED\r\n" + block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Archive());
    WriteFileBytes(Archive(), c.before);
    ASSERT_TRUE(PutJournalAttribute(Archive().string(), JournalFor(c.original, "", c.deadBlock)));
    fs::path copied = box.root.path / "COPY";
    fs::remove_all(copied);
    fs::create_directory(copied);
    std::string command = "cp -a '" + Archive().string() + "' '" + copied.string() + "/'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(JournalAttributeOf((copied / "COBWEB.ZV").string()), JournalAttributeOf(Archive().string()));
    // Written in place (the file kept, and so its attribute).
    WriteFileBytes(copied / "COBWEB.ZV", c.copy);
    ASSERT_FALSE(JournalAttributeOf((copied / "COBWEB.ZV").string()).empty());
    ProgramOutcome outcome = RunStowmailWith(handoff.string(), copied.string(), options);
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_EQ(ReadFileBytes(copied / "COBWEB.ZV"), c.after);
    EXPECT_EQ(Entries(copied), std::vector<std::string>{"COBWEB.ZV"});
    EXPECT_EQ(JournalAttributeOf((copied / "COBWEB.ZV").string()), "");
    // The original keeps its own attribute until a run on it.
    EXPECT_FALSE(JournalAttributeOf(Archive().string()).empty());
  }
  fs::remove_all(box.root.path / "COPY");
}

// Another run holds the lock: this one waits, then gives up with 5 and
// changes nothing.
TEST_F(ArchiveTogether, ALockHeldTooLongIsError5) {
  const std::string before = "OLD\r\n\x1A";
  WriteFileBytes(Archive(), before);
  int holder = open(Archive().c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  options.lockWaitMs = 50;
  ProgramOutcome outcome = Run();
  EXPECT_EQ(outcome.code, 5);
  EXPECT_EQ(ReportedCode(outcome.out), 5) << outcome.out;
  // The holder is named: this test's process, of its user.
  std::string holding = "process " + std::to_string(getpid()) + " of user " + UserNameOf(geteuid()) + "(uid " +
                        std::to_string(geteuid()) + ")";
  EXPECT_EQ(outcome.err, "stowmail: " + Archive().string() + " is locked by another run; waited 50 milliseconds for " +
                             holding + ", which holds the lock; nothing was archived; check the "
                             "permissions of the files and of the archive directory\n");
  EXPECT_EQ(ReadFileBytes(Archive()), before);
  close(holder);
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(ReadFileBytes(Archive()), "OLD\r\n" + block);
  EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
}

// The restore works through the run's own descriptor: a file that took the
// archive's name meanwhile is left alone, and only this run's bytes go.
TEST_F(ArchiveTogether, TheRestoreTouchesOnlyItsOwnFile) {
  LockedAppend file;
  WriteFileBytes(Archive(), "OLD\r\n\x1A");
  OpenLockedAppend(file, Archive().string(), AppendOptions{});
  // The commit cut short after its first write: the Ctrl-Z gone, a part of
  // the block on the disk.
  const std::string halfBlock(6000, 'h');
  file.restorable = 1;
  ASSERT_EQ(ftruncate(file.file.fd, file.writeStart), 0);
  ASSERT_EQ(pwrite(file.file.fd, halfBlock.data(), halfBlock.size(), file.writeStart), 6000);
  fs::rename(Archive(), archives / "MOVED.ZV");
  WriteFileBytes(Archive(), "ANOTHER FILE");
  RestoreLockedAppend(file);
  EXPECT_EQ(ReadFileBytes(archives / "MOVED.ZV"), "OLD\r\n\x1A");
  EXPECT_EQ(ReadFileBytes(Archive()), "ANOTHER FILE");
  EXPECT_FALSE(fs::exists(Journal()));
  close(file.file.fd);
}

// ---------------------------------------------------------------- ZVCONFIG

const FilterRecord ours = MakeRecord(Archive, "SYSOP", "*", "*", MatchNotApplicable, "*", {5});
const FilterRecord theirs = MakeRecord(Delete, "SPAMMER", "*", "*", MatchNotApplicable, "*");

// Another program writes the list (or removes it) when the editor first
// waits for a key, after loading.
class ChangingConsole : public TestConsole {
 public:
  fs::path config;
  std::string replacement;  // empty: the file is removed
  bool changed = false;
  bool PollKey(int timeoutMs, PcKey& key) override {
    if (!changed) {
      changed = true;
      if (replacement.empty()) {
        fs::remove(config);
      } else {
        // Written beside and renamed, as a careful program saves.
        WriteFileBytes(config.string() + ".other", replacement);
        fs::rename(config.string() + ".other", config);
      }
    }
    return TestConsole::PollKey(timeoutMs, key);
  }
};

class ZvconfigTogether : public testing::Test {
 protected:
  TempDir dir;
  ChangingConsole console;
  fs::path Config() const { return dir.path / "ZV2.CFG"; }
  void SetUp() override {
    UseTestConsole();
    consoleBackend = &console;
    console.config = Config();
  }
  void TearDown() override {
    ResetHostFaults();
  }
  EditorRun RunWith(std::initializer_list<int> keys) {
    PressKeyCodes(console, keys);
    testing::internal::CaptureStdout();
    EditorRun run = RunEditorWith(dir.path.string());
    testing::internal::GetCapturedStdout();
    return run;
  }
};

// Each answer keeps both lists; any other key is refused with the tone.
TEST_F(ZvconfigTogether, AListChangedOnDiskIsNeverLost) {
  struct Case {
    const char* what;
    bool loaded;            // a list was there at the start
    std::string onDisk;     // what the other program left; empty: removed
    int answer;
    std::vector<std::string> files;
    std::string config, backup, changedList;  // expected contents
  };
  const std::string ourList = RecordBytes(ours);
  const std::string theirList = RecordBytes(theirs) + RecordBytes(theirs);
  const Case cases[] = {
      {"R: theirs kept as ZV2.BAK", true, theirList, 'r', {"ZV2.BAK", "ZV2.CFG"}, ourList, theirList, ""},
      {"W: ours written to ZV2.NEW", true, theirList, 'W', {"ZV2.CFG", "ZV2.NEW"}, theirList, "", ourList},
      {"R after theirs was removed", true, "", 'R', {"ZV2.CFG"}, ourList, "", ""},
      {"W when theirs appeared after a new list", false, theirList, 'w', {"ZV2.CFG", "ZV2.NEW"}, theirList, "",
       RecordBytes(defaultFilterRecord)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Entries(dir.path)) fs::remove(dir.path / name);
    if (c.loaded) WriteFileBytes(Config(), ourList);
    console = ChangingConsole{};
    console.config = Config();
    console.replacement = c.onDisk;
    EditorRun run = RunWith({KeyF10, 'x', c.answer});
    EXPECT_EQ(run.stop, EditorStop::Ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(console.tones.size(), 1u);  // the refused 'x'
    EXPECT_EQ(Entries(dir.path), c.files);
    EXPECT_EQ(ReadFileBytes(Config()), c.config);
    if (!c.backup.empty()) {
      EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.BAK"), c.backup);
    }
    if (!c.changedList.empty()) {
      EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.NEW"), c.changedList);
    }
  }
}

TEST_F(ZvconfigTogether, TheQuestionIsAskedOnRow21) {
  WriteFileBytes(Config(), RecordBytes(ours));
  console.replacement = RecordBytes(theirs);
  EditorRun run = RunWith({KeyF10});
  EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(21, 1, 70), "File changed on disk. Replace (keep old as ZV2.BAK) or Write ZV2.NEW? ");
  EXPECT_EQ(ReadFileBytes(Config()), RecordBytes(theirs));
}

// A list that is there but failed the file test (a passing fault here) is
// never replaced: saving asks on row 21 instead. W writes the list beside
// it under the first free new-list name, A ends with 5 as before, any other
// key is refused with the main loop's tone.
TEST_F(ZvconfigTogether, AFileThatCannotBeReplacedAsksWriteOrAbandon) {
  struct Case {
    const char* what;
    bool newTaken;  // a ZV2.NEW already holds a list
    std::vector<int> answers;
    int exitCode;
    std::vector<std::string> files;
    const char* question;
    std::string written;  // the name the list went to, if any
  };
  const std::string list = RecordBytes(theirs);
  const std::string held = RecordBytes(ours) + RecordBytes(ours);
  EditorRun run{};
  std::string out;
  const Case cases[] = {
      {"W writes ZV2.NEW", false, {'x', 'w'}, 0, {"ZV2.CFG", "ZV2.NEW"},
       "ZV2.CFG can't be replaced. Write ZV2.NEW or Abandon? ", "ZV2.NEW"},
      {"W beside a held ZV2.NEW", true, {'?', 'W'}, 0, {"ZV2.CFG", "ZV2.NE1", "ZV2.NEW"},
       "ZV2.CFG can't be replaced. Write ZV2.NE1 or Abandon? ", "ZV2.NE1"},
      {"A abandons with 5", false, {'x', 'a'}, 5, {"ZV2.CFG"}, "ZV2.CFG can't be replaced. Write ZV2.NEW or Abandon? ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Entries(dir.path)) fs::remove(dir.path / name);
    WriteFileBytes(Config(), list);
    if (c.newTaken) WriteFileBytes(dir.path / "ZV2.NEW", held);
    // First up to the question, then the whole answer.
    for (bool whole : {false, true}) {
      console = ChangingConsole{};
      console.changed = true;
      ResetHostFaults();
      InjectHostFault(HostOp::Open, 1, EACCES);
      PressKeyCode(console, KeyF10);
      for (size_t i = 0; i < (whole ? c.answers.size() : 1); ++i) PressKeyCode(console, c.answers[i]);
      testing::internal::CaptureStdout();
      run = RunEditorWith(dir.path.string());
      out = testing::internal::GetCapturedStdout();
      if (whole) break;
      EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
      EXPECT_EQ(RowText(2, 1, 34), "Creating new Zelvane config file: ");
      EXPECT_EQ(RowText(21, 1, static_cast<int>(std::strlen(c.question))), c.question);
      std::vector<std::string> before = c.files;
      std::erase(before, c.written);
      EXPECT_EQ(Entries(dir.path), before) << "nothing written before the answer";
    }
    EXPECT_EQ(run.stop, EditorStop::Ended);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(ReportedCode(out), c.exitCode == 0 ? -1 : c.exitCode) << out;
    EXPECT_EQ(console.tones, (std::vector<ToneRecord>{{500, 500}}));  // the refused first key
    EXPECT_EQ(Entries(dir.path), c.files);
    EXPECT_EQ(ReadFileBytes(Config()), list);
    if (c.newTaken) {
      EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.NEW"), held);
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(ReadFileBytes(dir.path / c.written), RecordBytes(defaultFilterRecord));
    }
  }
}

// Runs its hook when the editor first waits for a key, after loading.
class HookedConsole : public TestConsole {
 public:
  std::function<void()> atFirstKey;
  bool PollKey(int timeoutMs, PcKey& key) override {
    if (atFirstKey) std::exchange(atFirstKey, nullptr)();
    return TestConsole::PollKey(timeoutMs, key);
  }
};

// The contents of the plain files in dir.
std::multiset<std::string> ListsIn(const fs::path& dir) {
  std::multiset<std::string> lists;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) lists.insert(ReadFileBytes(entry.path()));
  return lists;
}

// Two editor runs load the same list; another program saves meanwhile; the
// first run saves and answers, then the second. Whatever the answers and
// whatever already holds the names ZV2.BAK and ZV2.NEW, the other
// program's list and both runs' lists are on the disk afterwards, with
// everything that was there, and no run ends with a failure.
TEST(ZvconfigTwoRuns, EveryListIsStillOnTheDiskAfterwards) {
  enum Planted { Absent, Plain, ReadOnly, Directory };
  const char* const plantedNames[] = {"absent", "a plain file", "a read-only file", "a directory"};
  const FilterRecord first = MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1});
  const FilterRecord second = MakeRecord(Divert, "SECOND", "*", "*", MatchNotApplicable, "*", {2});
  const std::string loadedList = RecordBytes(first) + RecordBytes(second);
  const std::string outsideList = RecordBytes(theirs);
  const std::string firstRunList = RecordBytes(second);   // F9 on record 1
  const std::string secondRunList = RecordBytes(first);   // F9 on record 2
  const std::string heldBackup = RecordBytes(ours), heldNew = RecordBytes(ours) + RecordBytes(theirs);
  int runs = 0;
  for (const char* answers : {"RR", "WW", "RW", "WR"}) {
    for (Planted planted : {Absent, Plain, ReadOnly, Directory}) {
      SCOPED_TRACE(std::string(answers) + ", ZV2.BAK and ZV2.NEW " + plantedNames[planted]);
      TempDir dir, aside;
      const fs::path config = dir.path / "ZV2.CFG";
      for (const auto& [name, held] : {std::pair{"ZV2.BAK", heldBackup}, std::pair{"ZV2.NEW", heldNew}}) {
        if (planted == Directory) fs::create_directory(dir.path / name);
        if (planted == Plain || planted == ReadOnly) WriteFileBytes(dir.path / name, held);
        if (planted == ReadOnly) chmod((dir.path / name).c_str(), 0444);
      }
      WriteFileBytes(config, loadedList);
      HookedConsole console;
      UseTestConsole();
      consoleBackend = &console;

      // The first run: the other program saves after it loaded.
      console.atFirstKey = [&] {
        WriteFileBytes(aside.path / "other", outsideList);
        fs::rename(aside.path / "other", config);
      };
      PressKeyCodes(console, {KeyF9, KeyF10, answers[0]});
      testing::internal::CaptureStdout();
      EditorRun firstRun = RunEditorWith(dir.path.string());
      std::string firstOut = testing::internal::GetCapturedStdout();

      // The second run loaded the same list before all that: it is put
      // back for the load and what is there now returns after it.
      fs::rename(config, aside.path / "now");
      WriteFileBytes(config, loadedList);
      console = HookedConsole{};
      console.atFirstKey = [&] { fs::rename(aside.path / "now", config); };
      PressKeyCodes(console, {KeyRight, KeyF9, KeyF10, answers[1]});
      testing::internal::CaptureStdout();
      EditorRun secondRun = RunEditorWith(dir.path.string());
      std::string secondOut = testing::internal::GetCapturedStdout();
      runs += 2;

      EXPECT_EQ(firstRun.exitCode, 0) << firstOut;
      EXPECT_EQ(secondRun.exitCode, 0) << secondOut;
      EXPECT_EQ(firstRun.stop, EditorStop::Ended);
      EXPECT_EQ(secondRun.stop, EditorStop::Ended);
      EXPECT_TRUE(console.tones.empty());
      std::multiset<std::string> lists = ListsIn(dir.path);
      std::vector<std::string> expected = {outsideList, firstRunList, secondRunList};
      if (planted == Plain || planted == ReadOnly) expected.insert(expected.end(), {heldBackup, heldNew});
      for (const std::string& list : expected) EXPECT_EQ(lists.count(list), 1u) << list.size() << " bytes";
      EXPECT_EQ(lists.size(), expected.size());
      if (planted == Directory) {
        EXPECT_TRUE(fs::is_directory(dir.path / "ZV2.BAK"));
        EXPECT_TRUE(fs::is_directory(dir.path / "ZV2.NEW"));
      }
      if (planted == Plain || planted == ReadOnly) {
        EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.BAK"), heldBackup);
        EXPECT_EQ(ReadFileBytes(dir.path / "ZV2.NEW"), heldNew);
      }
    }
  }
  std::printf("[ LISTS    ] %d editor runs in 16 sequences, every list kept\n", runs);
}

// Where the names differ from the plain ones, the question names the files
// it will write.
TEST_F(ZvconfigTogether, TheQuestionNamesTheFreeNames) {
  WriteFileBytes(Config(), RecordBytes(ours));
  WriteFileBytes(dir.path / "ZV2.BAK", "x");
  fs::create_directory(dir.path / "ZV2.NEW");
  for (int n = 1; n <= 9; ++n) WriteFileBytes(dir.path / ("ZV2.NE" + std::to_string(n)), "x");
  console.replacement = RecordBytes(theirs);
  EditorRun run = RunWith({KeyF10});
  EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(21, 1, 70), "File changed on disk. Replace (keep old as ZV2.BA1) or Write ZV2.N10? ");
}

// A kept list that cannot be written ends nothing: row 21 says which and
// asks again, and Abandon ends with that failure's number.
TEST_F(ZvconfigTogether, AKeptListThatCannotBeWrittenAsksAgain) {
  struct Case {
    const char* what;
    HostOp failing;
    int answer;
    const char* row21;
  };
  const Case cases[] = {
      {"R: the backup's file refused", HostOp::Open, 'R',
       "ZV2.BAK can't be written. Replace (old to ZV2.BAK), Write ZV2.NEW or Abandon? "},
      {"W: the new list's write refused", HostOp::Write, 'W',
       "ZV2.NEW can't be written. Replace (old to ZV2.BAK), Write ZV2.NEW or Abandon? "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Entries(dir.path)) fs::remove(dir.path / name);
    WriteFileBytes(Config(), RecordBytes(ours));
    for (bool abandon : {false, true}) {
      console = ChangingConsole{};
      console.config = Config();
      console.replacement = RecordBytes(theirs);
      ResetHostFaults();
      WriteFileBytes(Config(), RecordBytes(ours));
      // Opens: the file test and the load (each the directory, a look at
      // the name, the file), the load's look for an interrupted save's
      // copy, then (R only) the test for replacing and the list read back
      // (three each), then the kept list's directory and file.
      if (c.failing == HostOp::Open) InjectHostFault(HostOp::Open, 15, EACCES);
      if (c.failing == HostOp::Write) InjectHostFault(HostOp::Write, 1, ENOSPC);
      PressKeyCodes(console, {KeyF10, c.answer});
      if (abandon) PressKeyCode(console, 'a');
      testing::internal::CaptureStdout();
      EditorRun run = RunEditorWith(dir.path.string());
      std::string out = testing::internal::GetCapturedStdout();
      if (!abandon) {
        EXPECT_EQ(run.stop, EditorStop::WaitingForKey);
        EXPECT_EQ(RowText(21, 1, static_cast<int>(std::strlen(c.row21))), c.row21);
      } else {
        EXPECT_EQ(run.exitCode, c.failing == HostOp::Open ? 5 : 101);
        EXPECT_EQ(ReportedCode(out), run.exitCode) << out;
      }
      EXPECT_EQ(ReadFileBytes(Config()), RecordBytes(theirs));
      EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"ZV2.CFG"});
    }
  }
}

// The directory named exactly as given wins over one that differs in case.
TEST_F(ZvconfigTogether, TheExactDirectoryNameWins) {
  console.changed = true;
  fs::create_directories(dir.path / "data");
  fs::create_directories(dir.path / "Data");
  WriteFileBytes(dir.path / "data" / "ZV2.CFG", RecordBytes(ours));
  WriteFileBytes(dir.path / "Data" / "ZV2.CFG", RecordBytes(theirs));
  for (const char* name : {"data", "Data"}) {
    SCOPED_TRACE(name);
    console.keys.clear();
    console.nextKey = 0;
    PressKeyCodes(console, {KeyF9, KeyF10});
    EditorRun run = RunEditorWith((dir.path / name).string());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(fs::file_size(dir.path / name / "ZV2.CFG"), 0u);  // the one record was deleted
  }
}

// ---------------------------------------------------------------- saving

class SavingTogether : public testing::Test {
 protected:
  TempDir dir;
  fs::path Config() const { return dir.path / "ZV2.CFG"; }
  const std::string newList = RecordBytes(ours) + RecordBytes(theirs);
  void Save(const fs::path& name) {
    RecordFile file;
    Replacement replacement;
    AssignRecordFile(file, name.string(), filterRecordSize);
    RewriteRecordFileSafely(file, replacement);
    WriteRecords(file, &ours, 1);
    WriteRecords(file, &theirs, 1);
    FinishReplacement(file, replacement);
  }
};

TEST_F(SavingTogether, EveryNameShowsTheNewListAndTheAttributesStay) {
  WriteFileBytes(Config(), RecordBytes(theirs));
  fs::create_hard_link(Config(), dir.path / "SECOND.CFG");
  chmod(Config().c_str(), 0640);
  bool attributes = setxattr(Config().c_str(), "user.zelvane", "kept", 4, 0) == 0;
  bool owner = geteuid() == 0 && chown(Config().c_str(), 4321, 4321) == 0;
  struct stat old {};
  stat(Config().c_str(), &old);
  Save(Config());
  EXPECT_EQ(ReadFileBytes(Config()), newList);
  EXPECT_EQ(ReadFileBytes(dir.path / "SECOND.CFG"), newList);
  struct stat now {};
  stat(Config().c_str(), &now);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_nlink, 2u);
  if (owner) {
    EXPECT_EQ(now.st_uid, 4321u);
  }
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(Config().c_str(), "user.zelvane", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"SECOND.CFG", "ZV2.CFG"}));

  // A single name: replaced whole, with the attributes of the old file.
  fs::remove(dir.path / "SECOND.CFG");
  Save(Config());
  stat(Config().c_str(), &now);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  if (attributes) {
    EXPECT_EQ(getxattr(Config().c_str(), "user.zelvane", nullptr, 0), 4);
  }
}

// A temporary file of our naming left by a killed run is removed by the next
// save; one of a live run, or of another name, is not.
TEST_F(SavingTogether, StaleTemporaryFilesOfDeadRunsGo) {
  WriteFileBytes(Config(), RecordBytes(theirs));
  const std::string dead = "ZV2.CFG.999999999-0.tmp";  // no such process
  const std::string live = "ZV2.CFG." + std::to_string(getpid()) + "-7.tmp";
  for (const std::string& name : {dead, live, std::string("ZV2.CFG.notes.tmp")}) WriteFileBytes(dir.path / name, "x");
  Save(Config());
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"ZV2.CFG", live, "ZV2.CFG.notes.tmp"}));
}

// A link the kernel may protect (in a sticky world-writable directory, owned
// by another user) is refused with 5 whatever fs.protected_symlinks says.
TEST_F(SavingTogether, AProtectedLinkIsRefusedWith5) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  fs::path shared = dir.path / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  WriteFileBytes(dir.path / "victim", "precious");
  fs::create_symlink(dir.path / "victim", shared / "ZV2.CFG");
  ASSERT_EQ(lchown((shared / "ZV2.CFG").c_str(), 4321, 4321), 0);
  EXPECT_EQ(EndCode([&] { Save(shared / "ZV2.CFG"); }), 5);
  EXPECT_EQ(ReadFileBytes(dir.path / "victim"), "precious");
}

// ---------------------------------------------------------------- ZVCONV

TEST(ZvconvTogether, ZvCfgIsNeverChangedWhateverZv2CfgIs) {
  const std::string legacy(62, '\x05');
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "ZV2.CFG a symbolic link to ZV.CFG" : "ZV2.CFG a second name of ZV.CFG");
    TempDir dir;
    WriteFileBytes(dir.path / "ZV.CFG", legacy);
    if (symbolic) {
      fs::create_symlink("ZV.CFG", dir.path / "ZV2.CFG");
    } else {
      fs::create_hard_link(dir.path / "ZV.CFG", dir.path / "ZV2.CFG");
    }
    ProgramOutcome outcome = RunZvconvIn(dir.path);
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_EQ(ReadFileBytes(dir.path / "ZV.CFG"), legacy);
    EXPECT_FALSE(fs::is_symlink(dir.path / "ZV2.CFG"));
    EXPECT_EQ(fs::file_size(dir.path / "ZV2.CFG"), filterRecordSize);
  }
}

// ---------------------------------------------------------------- the path lookup

// A directory is read once for names that differ in case, at every level,
// and not again in the same run; the exact name always wins, and is asked of
// the file system every time.
TEST(PathLookup, ADirectoryIsReadOncePerRunAndTheExactNameWins) {
  TempDir dir;
  fs::create_directories(dir.path / "lib" / "Data");
  fs::create_directories(dir.path / "lib" / "data");
  WriteFileBytes(dir.path / "lib" / "data" / "zv2.cfg", "");
  ForgetDirectoryListings();
  ResetHostFaults();
  std::string host;
  const std::string dosPath = dir.path.string() + "\\LIB\\data\\ZV2.CFG";
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ResolveDosPath(dosPath, host), 0);
    EXPECT_EQ(host, (dir.path / "lib" / "data" / "zv2.cfg").string());
  }
  EXPECT_EQ(HostCallCount(HostOp::OpenDir), 2);  // the top directory and lib/data, once each
  // Changed since: not read again, but a file of the exact name, as the run
  // itself would create it, is found.
  WriteFileBytes(dir.path / "lib" / "data" / "Zv2.cfg", "");
  ASSERT_EQ(ResolveDosPath(dosPath, host), 0);
  EXPECT_EQ(host, (dir.path / "lib" / "data" / "zv2.cfg").string());
  WriteFileBytes(dir.path / "lib" / "data" / "ZV2.CFG", "");
  ASSERT_EQ(ResolveDosPath(dosPath, host), 0);
  EXPECT_EQ(host, (dir.path / "lib" / "data" / "ZV2.CFG").string());
  EXPECT_EQ(HostCallCount(HostOp::OpenDir), 2);
  ResetHostFaults();
}

}  // namespace
