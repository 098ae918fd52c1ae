// The real programs against real faults: a full file system, a read-only
// file system, and files and directories that may not be written.
//
// The full and read-only file systems are a 64 KiB tmpfs of the test's own
// when it runs as root and may mount one; otherwise the rest is skipped. A
// link to /dev/full as ZVCONV's or STOWMAIL's output is refused: no program
// writes into a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "doshost/text/short_string.h"
#include "filterstore/filter_record.h"
#include "tmux_harness.h"

#include "tests/support/dos_text.h"
#include "tests/support/filter_records.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string binDir = BIN_DIR;

bool IsReport(const std::string& out, int code) {
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  return std::regex_match(out, std::regex(std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"));
}

// A 64 KiB tmpfs on a directory of its own, unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    if (!directory.path.empty() && geteuid() == 0) {
      mounted = mount("tmpfs", directory.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    }
  }
  // Unmounted before the directory goes.
  ~SmallFileSystem() {
    if (mounted) umount2(directory.path.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted; }
  const fs::path& Path() const { return directory.path; }

  // Fills the file system with the file FILLER until the disk is full, then
  // gives back about room bytes (whole pages).
  void FillLeaving(size_t room) {
    int fd = open((directory.path / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    off_t size = 0;
    for (;;) {
      ssize_t written = write(fd, block.data(), block.size());
      if (written <= 0) break;
      size += written;
    }
    off_t keep = size - static_cast<off_t>((room + 4095) / 4096 * 4096);
    ASSERT_GT(keep, 0);
    ASSERT_EQ(ftruncate(fd, keep), 0);
    close(fd);
  }

  bool RemountReadOnly() {
    return mounted && mount(nullptr, directory.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                            "size=64k") == 0;
  }

 private:
  TempDir directory{"zv-tmpfs"};
  bool mounted = false;
};

#define SKIP_WITHOUT_TMPFS(fileSystem)                                                          \
  do {                                                                                          \
    if (!(fileSystem).Mounted())                                                                \
      GTEST_SKIP() << "no tmpfs of our own here (needs root and mount); covered by /dev/full "  \
                      "for ZVCONV and STOWMAIL";                                                \
  } while (0)

struct ProgramRun {
  int exitCode;
  std::string out;
};

// Runs a program of the build with no terminal, in dir, with the extra
// environment given; standard input from /dev/null.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                      const std::vector<std::string>& environment = {}) {
  Launch launch = ProgramLaunch(program, args, environment);
  launch.directory = dir;
  Outcome outcome = ::RunProgram(launch);
  return ProgramRun{outcome.Code(), outcome.out};
}

// A list of count different filters.
std::string FilterList(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    FilterRecord r = defaultFilterRecord;
    r.action = static_cast<uint8_t>(1 + i % 5);
    Assign(r.toName, "USER " + std::to_string(i));
    SetConference(r, 1, static_cast<int16_t>(i));
    bytes += RecordBytes(r);
  }
  return bytes;
}

// count first-version records of kind 7 (Archive to the name).
std::string LegacyList(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    std::string record(62, '\0');
    record[0] = 7;
    std::string name = "NAME " + std::to_string(i);
    record[1] = static_cast<char>(name.size());
    record.replace(2, name.size(), name);
    record[32] = 1;
    record[33] = '*';
    std::fill(record.begin() + 42, record.end(), '\xFF');
    bytes += record;
  }
  return bytes;
}

std::string Handoff(int textLines) {
  std::vector<std::string> head = CobwebHandoffHead(std::to_string(textLines));
  head[0] = "Qmail DeLuxe2 message hand-off";
  std::string text = CrLf(head);
  for (int i = 0; i < textLines; ++i) text += "Line " + std::to_string(i) + " of a long message, long enough.\r\n";
  return text;
}

// An archive as a DOS program left it: header, one block, a Ctrl-Z.
const std::string existingArchive =
    "Zelvane 2.00 message archive\r\n" + std::string(79, '-') + "\r\nSource: Cobweb BBS (Tallinn).\r\n" +
    std::string(79, '=') + "\r\nFrom: Ann Smith                       To: Bob Jones\r\n" + std::string(79, '-') +
    "\r\nHello\r\n" + std::string(79, '=') + "\r\n\x1A";

const std::vector<std::string> readerActive = {"BIOS_ICA=D2"};

// ZVCONFIG in tmux on dir, with keys after the list is on the screen.
struct EditorRun {
  int exitCode;
  std::string out;
  std::string screen;
};

EditorRun RunEditor(const fs::path& dir, const std::string& expectOnScreen, const std::vector<std::string>& keys,
                    const std::vector<std::string>& environment = {}) {
  TmuxTerminal terminal;
  TmuxTerminal::Options options;
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  EXPECT_TRUE(terminal.Start(TmuxTerminal::Quote(binDir + "/zvconfig") + " " + TmuxTerminal::Quote(dir.string()), options));
  EXPECT_TRUE(terminal.WaitForText(expectOnScreen)) << terminal.Screen();
  std::string screen = terminal.Screen();
  terminal.SendKeys(keys);
  int code = terminal.WaitForExit();
  return EditorRun{code, terminal.Stdout(), screen};
}

// ---------------------------------------------------------------- a full disk

TEST(FullDisk, ZvconfigSaveFailsWith101AndKeepsTheOldList) {
  SKIP_WITHOUT_TMUX();
  SmallFileSystem disk;
  SKIP_WITHOUT_TMPFS(disk);
  const std::string oldList = FilterList(150);  // 16,500 bytes: 100 in the slots, 50 kept behind them
  WriteFileBytes(disk.Path() / "ZV2.CFG", oldList);
  disk.FillLeaving(4096);
  // The full disk ends nothing by itself: row 21 asks to write the list
  // beside it, which fails too and asks again; A ends with 101.
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(binDir + "/zvconfig") + " " + TmuxTerminal::Quote(disk.Path().string())));
  ASSERT_TRUE(terminal.WaitForText("Record   1 of 100")) << terminal.Screen();
  terminal.SendKeys({"F9", "F10"});
  EXPECT_TRUE(terminal.WaitForText("ZV2.CFG can't be written. Write ZV2.NEW or Abandon?")) << terminal.Screen();
  terminal.SendKeys({"w"});
  EXPECT_TRUE(terminal.WaitForText("ZV2.NEW can't be written.")) << terminal.Screen();
  terminal.SendKeys({"a"});
  int code = terminal.WaitForExit();
  std::string out = terminal.Stdout();
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(IsReport(out, 101)) << out;
  EXPECT_TRUE(ReadFileBytes(disk.Path() / "ZV2.CFG") == oldList);
  EXPECT_EQ(Entries(disk.Path()), (std::vector<std::string>{"FILLER", "ZV2.CFG"}));
}

TEST(FullDisk, StowmailFailsWith101AndTheArchiveIsAsBefore) {
  SmallFileSystem disk;
  SKIP_WITHOUT_TMPFS(disk);
  TempDir work;
  WriteFileBytes(work.path / "HANDOFF.TXT", Handoff(1000));  // about 45 KB of text
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "appending" : "creating");
    if (present) WriteFileBytes(disk.Path() / "COBWEB.ZV", existingArchive);
    disk.FillLeaving(8192);
    ProgramRun run = RunProgram("stowmail", {"HANDOFF.TXT", disk.Path().string()}, work.path, readerActive);
    EXPECT_EQ(run.exitCode, 101);
    EXPECT_TRUE(IsReport(run.out, 101)) << run.out;
    if (present) {
      EXPECT_EQ(ReadFileBytes(disk.Path() / "COBWEB.ZV"), existingArchive);
      EXPECT_EQ(Entries(disk.Path()), (std::vector<std::string>{"COBWEB.ZV", "FILLER"}));
      fs::remove(disk.Path() / "COBWEB.ZV");
    } else {
      EXPECT_EQ(Entries(disk.Path()), std::vector<std::string>{"FILLER"});
    }
  }
}

TEST(FullDisk, ZvconvFailsWith101LeavingTheOldList) {
  SmallFileSystem disk;
  SKIP_WITHOUT_TMPFS(disk);
  const std::string legacy = LegacyList(300);  // 18,600 bytes in, 33,000 out
  WriteFileBytes(disk.Path() / "ZV.CFG", legacy);
  const std::string oldList = FilterList(2);
  WriteFileBytes(disk.Path() / "ZV2.CFG", oldList);
  disk.FillLeaving(8192);
  ProgramRun run = RunProgram("zvconv", {}, disk.Path());
  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(IsReport(run.out, 101)) << run.out;
  EXPECT_EQ(ReadFileBytes(disk.Path() / "ZV.CFG"), legacy);
  // The old list as it was, and nothing left beside it.
  EXPECT_EQ(ReadFileBytes(disk.Path() / "ZV2.CFG"), oldList);
}

// A list of two names is rewritten in place once a copy of its old bytes is
// on the disk: with room for less than the new list, for it but not the
// copy, for both but not the list's growth, or for everything, both names
// hold the old list (101) or the new one (0), and nothing is left beside.
TEST(FullDisk, AListOfTwoNamesIsTheOldOrTheNewUnderBoth) {
  SmallFileSystem disk;
  SKIP_WITHOUT_TMPFS(disk);
  const std::string legacy = LegacyList(100);  // 6,200 bytes in, 11,000 out
  const std::string oldList = FilterList(40);  // 4,400 bytes
  std::string outcomes;
  int failed = 0, saved = 0;
  for (int pages = 1; pages <= 8; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages of room");
    for (const std::string& name : Entries(disk.Path())) fs::remove(disk.Path() / name);
    WriteFileBytes(disk.Path() / "ZV.CFG", legacy);
    WriteFileBytes(disk.Path() / "ZV2.CFG", oldList);
    fs::create_hard_link(disk.Path() / "ZV2.CFG", disk.Path() / "OTHER.CFG");
    disk.FillLeaving(static_cast<size_t>(pages) * 4096);
    ProgramRun run = RunProgram("zvconv", {}, disk.Path());
    std::string list = ReadFileBytes(disk.Path() / "ZV2.CFG");
    EXPECT_EQ(ReadFileBytes(disk.Path() / "OTHER.CFG"), list);
    if (run.exitCode == 101) {
      ++failed;
      EXPECT_TRUE(IsReport(run.out, 101)) << run.out;
      EXPECT_EQ(list, oldList);
    } else {
      ++saved;
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(list.size(), 100 * filterRecordSize);
    }
    EXPECT_EQ(Entries(disk.Path()), (std::vector<std::string>{"FILLER", "OTHER.CFG", "ZV.CFG", "ZV2.CFG"}));
    outcomes += " " + std::to_string(pages) + ":" + std::to_string(run.exitCode);
  }
  std::printf("[ FULL     ] a list of two names on a full disk, pages of room:exit%s\n", outcomes.c_str());
  EXPECT_GT(failed, 0);
  EXPECT_GT(saved, 0);
}

// The device that is always full. No program takes a device for a list or
// an archive (the name could be planted): 5, said in words, and nothing
// written.
TEST(FullDevice, ZvconvAndStowmailRefuseTheDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir work;
  WriteFileBytes(work.path / "ZV.CFG", LegacyList(3));
  fs::create_symlink("/dev/full", work.path / "ZV2.CFG");
  ProgramRun zvconv = RunProgram("zvconv", {}, work.path);
  EXPECT_EQ(zvconv.exitCode, 5);
  EXPECT_TRUE(IsReport(zvconv.out, 5)) << zvconv.out;
  EXPECT_TRUE(fs::is_symlink(work.path / "ZV2.CFG"));
  EXPECT_EQ(Entries(work.path), (std::vector<std::string>{"ZV.CFG", "ZV2.CFG"}));

  fs::create_directory(work.path / "ARCH");
  fs::create_symlink("/dev/full", work.path / "ARCH" / "COBWEB.ZV");
  WriteFileBytes(work.path / "HANDOFF.TXT", Handoff(3));
  ProgramRun stowmail = RunProgram("stowmail", {"HANDOFF.TXT", "ARCH"}, work.path, readerActive);
  EXPECT_EQ(stowmail.exitCode, 5);
  EXPECT_TRUE(IsReport(stowmail.out, 5)) << stowmail.out;
  EXPECT_TRUE(fs::is_symlink(work.path / "ARCH" / "COBWEB.ZV"));
  EXPECT_EQ(Entries(work.path / "ARCH"), std::vector<std::string>{"COBWEB.ZV"});
}

// ---------------------------------------------------------------- a read-only file system

TEST(ReadOnlyFileSystem, EveryProgramFailsWith150AndChangesNothing) {
  SmallFileSystem disk;
  SKIP_WITHOUT_TMPFS(disk);
  const std::string list = FilterList(3);
  const std::string legacy = LegacyList(2);
  WriteFileBytes(disk.Path() / "ZV2.CFG", list);
  WriteFileBytes(disk.Path() / "ZV.CFG", legacy);
  WriteFileBytes(disk.Path() / "COBWEB.ZV", existingArchive);
  ASSERT_TRUE(disk.RemountReadOnly());
  const std::vector<std::string> files = {"COBWEB.ZV", "ZV.CFG", "ZV2.CFG"};

  // ZVCONFIG cannot open the list for writing, so it starts a new one; the
  // list there was never loaded, so saving asks to write ZV2.NEW instead,
  // and that fails on this file system too: row 21 says so and asks again,
  // and Abandon ends with that failure's number.
  if (TmuxTerminal::Available()) {
    EditorRun run = RunEditor(disk.Path(), "Creating new Zelvane config file: ", {"F10", "w", "a"});
    EXPECT_EQ(run.exitCode, 150);
    EXPECT_TRUE(IsReport(run.out, 150)) << run.out;
  }
  ProgramRun zvconv = RunProgram("zvconv", {}, disk.Path());
  EXPECT_EQ(zvconv.exitCode, 150);
  EXPECT_TRUE(IsReport(zvconv.out, 150)) << zvconv.out;

  TempDir work;
  WriteFileBytes(work.path / "HANDOFF.TXT", Handoff(3));
  for (const char* packet : {"COBWEB", "NEWPKT"}) {
    SCOPED_TRACE(packet);
    std::string handoff = Handoff(3);
    handoff.replace(handoff.find("COBWEB"), 6, packet);
    WriteFileBytes(work.path / "HANDOFF.TXT", handoff);
    ProgramRun stowmail = RunProgram("stowmail", {"HANDOFF.TXT", disk.Path().string()}, work.path, readerActive);
    EXPECT_EQ(stowmail.exitCode, 150);
    EXPECT_TRUE(IsReport(stowmail.out, 150)) << stowmail.out;
  }

  EXPECT_EQ(Entries(disk.Path()), files);
  EXPECT_EQ(ReadFileBytes(disk.Path() / "ZV2.CFG"), list);
  EXPECT_EQ(ReadFileBytes(disk.Path() / "ZV.CFG"), legacy);
  EXPECT_EQ(ReadFileBytes(disk.Path() / "COBWEB.ZV"), existingArchive);
}

// ---------------------------------------------------------------- read-only files and directories

// Root may write anything, so there the host's refusal is injected at the
// open that meets the read-only file; otherwise the modes are real.
bool RealPermissions() { return geteuid() != 0; }

struct Refusal {
  std::vector<std::string> environment;  // DOSHOST_FAULT when injected
};

Refusal ReadOnly(const fs::path& path, const std::string& injectedOpens) {
  if (RealPermissions()) {
    fs::permissions(path, fs::is_directory(path) ? fs::perms::owner_read | fs::perms::owner_exec
                                                 : fs::perms::owner_read);
    return {};
  }
  return Refusal{{"DOSHOST_FAULT=" + injectedOpens}};
}

std::vector<std::string> ReaderActiveWith(const Refusal& refusal) {
  std::vector<std::string> environment = readerActive;
  environment.insert(environment.end(), refusal.environment.begin(), refusal.environment.end());
  return environment;
}

void MakeWritable(const fs::path& path) { fs::permissions(path, fs::perms::owner_all); }

// Saving asks on row 21 whether to write ZV2.NEW instead; Abandon ends with 5
// as a save over the list did before the question.
TEST(ReadOnly, ZvconfigOnAReadOnlyListStartsANewOneAndAbandonEndsWith5) {
  SKIP_WITHOUT_TMUX();
  TempDir work;
  const std::string list = FilterList(3);
  WriteFileBytes(work.path / "ZV2.CFG", list);
  // The file test (open 1) is refused.
  Refusal refusal = ReadOnly(work.path / "ZV2.CFG", "open:1:13");
  EditorRun run = RunEditor(work.path, "Creating new Zelvane config file: ", {"F10", "a"}, refusal.environment);
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(IsReport(run.out, 5)) << run.out;
  MakeWritable(work.path / "ZV2.CFG");
  EXPECT_EQ(ReadFileBytes(work.path / "ZV2.CFG"), list);
  EXPECT_EQ(Entries(work.path), std::vector<std::string>{"ZV2.CFG"});
}

// No new file can be made beside the list: the writable list is rewritten in
// place, as the DOS program did.
TEST(ReadOnly, ZvconfigInAReadOnlyDirectoryRewritesTheListInPlace) {
  SKIP_WITHOUT_TMUX();
  TempDir work;
  fs::create_directory(work.path / "LIST");
  const std::string list = FilterList(3);
  WriteFileBytes(work.path / "LIST" / "ZV2.CFG", list);
  // The file test and the load (the directory, a look at the name and the
  // file each; then the look for an interrupted save's copy), the save's
  // open of the list in the same way, its look for a copy and the
  // directory's listing pass; the new file beside the list (open 13) is
  // refused.
  Refusal refusal = ReadOnly(work.path / "LIST", "open:13:13");
  EditorRun run = RunEditor(work.path / "LIST", "Record   1 of   3", {"F9", "F10"}, refusal.environment);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "");
  MakeWritable(work.path / "LIST");
  EXPECT_EQ(ReadFileBytes(work.path / "LIST" / "ZV2.CFG"), list.substr(filterRecordSize));
  EXPECT_EQ(Entries(work.path / "LIST"), std::vector<std::string>{"ZV2.CFG"});
}

// ZV.CFG is only read, so it is opened for reading only: a read-only one
// converts. A read-only ZV2.CFG (its open for writing, the sixth after
// ZV.CFG's three and ZV2.CFG's directory and look) fails with 5.
TEST(ReadOnly, ZvconvReadsAReadOnlyZvCfgAndFailsWith5ForAReadOnlyOutput) {
  TempDir work;
  const std::string legacy = LegacyList(2);
  const std::string oldList = FilterList(1);
  WriteFileBytes(work.path / "ZV.CFG", legacy);
  WriteFileBytes(work.path / "ZV2.CFG", oldList);
  Refusal refusal = ReadOnly(work.path / "ZV2.CFG", "open:6:13");
  ProgramRun run = RunProgram("zvconv", {}, work.path, refusal.environment);
  MakeWritable(work.path / "ZV2.CFG");
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(IsReport(run.out, 5)) << run.out;
  EXPECT_EQ(ReadFileBytes(work.path / "ZV.CFG"), legacy);
  EXPECT_EQ(ReadFileBytes(work.path / "ZV2.CFG"), oldList);

  fs::permissions(work.path / "ZV.CFG", fs::perms::owner_read);
  run = RunProgram("zvconv", {}, work.path);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(work.path / "ZV.CFG"), legacy);
  EXPECT_EQ(fs::file_size(work.path / "ZV2.CFG"), 2 * filterRecordSize);
  // Made from a ZV.CFG of mode 0400, the new list is no wider for the group
  // and others, and its owner can still write it.
  EXPECT_EQ(fs::status(work.path / "ZV2.CFG").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  MakeWritable(work.path / "ZV.CFG");
}

TEST(ReadOnly, StowmailFailsWith5ForAReadOnlyArchiveOrDirectory) {
  TempDir work;
  fs::create_directory(work.path / "ARCH");
  WriteFileBytes(work.path / "HANDOFF.TXT", Handoff(3));
  // A read-only archive: its open for reading and writing (open 6, after
  // the hand-off file's three and the archive's directory and look) refuses
  // it, and it is not emptied to be created anew.
  WriteFileBytes(work.path / "ARCH" / "COBWEB.ZV", existingArchive);
  Refusal file = ReadOnly(work.path / "ARCH" / "COBWEB.ZV", "open:6:13");
  ProgramRun run = RunProgram("stowmail", {"HANDOFF.TXT", "ARCH"}, work.path, ReaderActiveWith(file));
  MakeWritable(work.path / "ARCH" / "COBWEB.ZV");
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(IsReport(run.out, 5)) << run.out;
  EXPECT_EQ(ReadFileBytes(work.path / "ARCH" / "COBWEB.ZV"), existingArchive);

  // A read-only directory refuses a new archive (open 6, the create after
  // the look found the name free).
  fs::remove(work.path / "ARCH" / "COBWEB.ZV");
  Refusal directory = ReadOnly(work.path / "ARCH", "open:6:13");
  run = RunProgram("stowmail", {"HANDOFF.TXT", "ARCH"}, work.path, ReaderActiveWith(directory));
  MakeWritable(work.path / "ARCH");
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(IsReport(run.out, 5)) << run.out;
  EXPECT_TRUE(Entries(work.path / "ARCH").empty());
}

}  // namespace
