// Every failure point of a whole run, one at a time: each call of the host
// file layer that a clean run makes is failed in turn (with each host error
// that fits it), and the files must come out whole every time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conkit/kit.h"
#include "doshost/files/record_file.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/files/text_file.h"
#include "doshost/files/locked_append.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "qwkhandoff/packet_files.h"
#include "stowmail/stowmail.h"
#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/test_console.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/qwk_packets.h"

namespace fs = std::filesystem;

namespace {

constexpr int opCount = static_cast<int>(HostOp::Count);
using CallCounts = std::array<int, opCount>;

const char* OpName(HostOp op) { return HostOpName(op); }

// The host errors each kind of call is failed with: what a real disk, file
// system or system says at that call.
struct OpFaults {
  HostOp op;
  std::vector<int> errnos;
};

const OpFaults walkedFaults[] = {
    {HostOp::Open, {EACCES, EMFILE, EROFS, EIO}},
    {HostOp::Read, {EIO}},
    {HostOp::Pread, {EIO}},
    {HostOp::Write, {ENOSPC, EIO, EROFS}},
    {HostOp::Pwrite, {ENOSPC, EIO, EROFS}},
    {HostOp::Seek, {EIO}},
    {HostOp::Truncate, {EROFS, EIO}},
    {HostOp::Fsync, {EIO, ENOSPC}},
    {HostOp::Fdatasync, {EIO, ENOSPC}},
    {HostOp::Rename, {EROFS, EACCES, EIO}},
    {HostOp::Close, {EIO, ENOSPC}},
    {HostOp::Stat, {EIO, EACCES}},
    {HostOp::Fstat, {EIO}},
    {HostOp::Unlink, {EIO, EROFS}},
    {HostOp::Chmod, {EPERM, EIO}},
    {HostOp::Chown, {EPERM}},
    {HostOp::OpenDir, {EMFILE, EIO}},
    {HostOp::FdOpenDir, {EMFILE, ENOMEM}},
    {HostOp::ReadDir, {EIO}},
    {HostOp::CloseDir, {EIO}},
    {HostOp::Access, {ENOENT, EACCES}},
    {HostOp::Lock, {ENOLCK, EIO}},
    {HostOp::Flags, {EIO}},
    {HostOp::Link, {EIO, ENOSPC, EROFS}},
    {HostOp::ListXattr, {EIO}},
    // ENOTSUP: a file system that takes no user attributes.
    {HostOp::GetXattr, {EIO, ENOTSUP}},
    {HostOp::SetXattr, {EIO, ENOSPC, ENOTSUP}},
    {HostOp::ReadLink, {EIO, EACCES}},
    {HostOp::RemoveXattr, {EIO}},
    {HostOp::MakeDir, {EACCES, ENOSPC, EROFS}},
    {HostOp::Lookup, {EACCES, EMFILE, EIO}},
    {HostOp::Poll, {ENOMEM}},
};

// Every kind of call is walked.
static_assert(std::size(walkedFaults) == opCount);

CallCounts CountedCalls() {
  CallCounts counts{};
  for (int op = 0; op < opCount; ++op) counts[op] = HostCallCount(static_cast<HostOp>(op));
  return counts;
}

struct FaultPoint {
  HostOp op;
  int nth;
  int hostErrno;
};

// Calls point for every op, error and n from 1 to the clean run's count of
// that op; returns how many points were walked.
int WalkEveryFault(const CallCounts& counts, const std::function<void(const FaultPoint&)>& point) {
  int walked = 0;
  for (const OpFaults& faults : walkedFaults) {
    for (int hostErrno : faults.errnos) {
      for (int nth = 1; nth <= counts[static_cast<int>(faults.op)]; ++nth) {
        SCOPED_TRACE(std::string(OpName(faults.op)) + " call " + std::to_string(nth) + " fails with errno " +
                     std::to_string(hostErrno));
        ResetHostFaults();
        InjectHostFault(faults.op, nth, hostErrno);
        point(FaultPoint{faults.op, nth, hostErrno});
        ++walked;
        if (testing::Test::HasFatalFailure()) return walked;
      }
    }
  }
  ResetHostFaults();
  return walked;
}

std::string CountsText(const CallCounts& counts) {
  std::string text;
  for (int op = 0; op < opCount; ++op)
    text += std::string(text.empty() ? "" : " ") + OpName(static_cast<HostOp>(op)) + " " + std::to_string(counts[op]);
  return text;
}

// For the closing figures: a line in the test's output and a property in its XML.
void ReportWalked(const std::string& what, int points, int passedOver) {
  testing::Test::RecordProperty("failure_points", points);
  std::printf("[ FAULTS   ] %s: %d failure points walked, %d of them passed over without a report\n", what.c_str(),
              points, passedOver);
}

const std::string absent = "<no file>";

std::string FileOrAbsent(const fs::path& path) {
  if (!fs::exists(path)) return absent;
  return ReadFileBytes(path.string());
}

void PutFileOrRemove(const fs::path& path, const std::string& bytes) {
  if (bytes == absent) {
    fs::remove(path);
  } else {
    WriteFileBytes(path.string(), bytes);
  }
}

using Outcome = ProgramOutcome;

// ---------------------------------------------------------------- ZVCONFIG

const FilterRecord recordA = MakeRecord(Archive, "SYSOP", "*", "*", MatchNotApplicable, "*", {5, -1, 7});
const FilterRecord recordB = MakeRecord(Divert, "ALL", "JOHN DOE", "Meeting", FromStart, "MYBBS", {1, 2});
const FilterRecord recordC = MakeRecord(Delete, "*", "SPAMMER", "*", MatchNotApplicable, "*");
const FilterRecord recordD = MakeRecord(Personal, "ANN SMITH", "*", "Turtles", Partial, "COBWEB", {12});

// Remembers whether the editor said it starts a new list (the screen itself
// is cleared at the end).
class StartWatchingConsole : public TestConsole {
 public:
  bool startedAfresh = false;
  void Wrote(const uint8_t* bytes, size_t count) override {
    if (std::string_view(reinterpret_cast<const char*>(bytes), count) == "Creating new Zelvane config file: ")
      startedAfresh = true;
  }
};

class ZvconfigSaveWalk : public testing::Test {
 protected:
  TempDir dir;
  StartWatchingConsole console;
  fs::path ConfigFile() const { return dir.path / "ZV2.CFG"; }

  // Marks the second record deleted, gives the first another packet name,
  // saves with F10.
  static void ScriptKeys(TestConsole& console) {
    PressKeyCodes(console, {KeyRight, KeyF9, KeyLeft, KeyF5});
    TypeText(console, "\tNEWPKT\r");
    // A list that failed the file test is not replaced: Abandon at the
    // question that offers ZV2.NEW instead.
    PressKeyCodes(console, {KeyF10, 'A'});
  }

  Outcome RunOnce(const std::string& before) {
    PutFileOrRemove(ConfigFile(), before);
    UseTestConsole();
    console = StartWatchingConsole{};
    consoleBackend = &console;
    ScriptKeys(console);
    CaughtEditorRun caught = RunEditorCaught(dir.path.string());
    EXPECT_EQ(caught.run.stop, EditorStop::Ended);
    return Outcome{caught.run.exitCode, caught.out, {}};
  }

  // A clean run: the new list, and the calls it made.
  std::string CleanRun(const std::string& before, CallCounts& counts) {
    ResetHostFaults();
    Outcome clean = RunOnce(before);
    counts = CountedCalls();
    EXPECT_EQ(clean.code, 0);
    EXPECT_EQ(clean.out, "");
    return FileOrAbsent(ConfigFile());
  }

  void TearDown() override {
    ResetHostFaults();
  }
};

TEST_F(ZvconfigSaveWalk, FileIsAlwaysTheOldListOrTheNewOne) {
  const std::string oldList = RecordBytes(recordA) + RecordBytes(recordB) + RecordBytes(recordC) + RecordBytes(recordD);
  int walked = 0;
  int passedOver = 0;
  // What the same keys make of a list started afresh: the editor starts one
  // when the file test itself fails (the file then counts as not there).
  CallCounts freshCounts{};
  const std::string freshList = CleanRun(absent, freshCounts);
  ASSERT_EQ(freshList, "");  // the one default record was marked deleted

  for (const std::string& before : {oldList, absent}) {
    SCOPED_TRACE(before == absent ? "no ZV2.CFG before" : "a list of four before");
    CallCounts counts{};
    const std::string newList = CleanRun(before, counts);
    if (before != absent) {
      ASSERT_EQ(newList.size(), 3 * filterRecordSize);
      ASSERT_EQ(newList.substr(filterRecordSize), RecordBytes(recordC) + RecordBytes(recordD));
      ASSERT_EQ(Text(reinterpret_cast<const FilterRecord*>(newList.data())->packetName), "NEWPKT");
      ASSERT_EQ(counts[static_cast<int>(HostOp::Write)], 1);  // the three records in one call
    }
    ASSERT_GE(counts[static_cast<int>(HostOp::Rename)], 1);
    std::printf("[ FAULTS   ] ZVCONFIG clean run (%s): %s\n", before == absent ? "new file" : "four records",
                CountsText(counts).c_str());

    walked += WalkEveryFault(counts, [&](const FaultPoint& point) {
      Outcome outcome = RunOnce(before);
      std::string after = FileOrAbsent(ConfigFile());
      bool startedAfresh = console.startedAfresh;
      if (outcome.code == 0) {
        // The fault was one the save may pass over (the directory flush, the
        // look for stale temporary files), or the file test failed where
        // there was no file and a new list was saved.
        ++passedOver;
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(after == newList || (startedAfresh && before == absent && after == freshList)) << after.size();
      } else {
        // A list that is there but failed the file test is never replaced.
        int expected = startedAfresh && before != absent ? ErrAccessDenied : DosErrorFromErrno(point.hostErrno);
        EXPECT_EQ(outcome.code, expected);
        EXPECT_EQ(ReportedCode(outcome.out), outcome.code) << outcome.out;
        // The new list may already be in place when the directory flush after
        // the rename fails; never anything in between.
        EXPECT_TRUE(after == before || after == newList) << after.size();
      }
      std::vector<std::string> expected;
      if (after != absent) expected.push_back("ZV2.CFG");
      EXPECT_EQ(Entries(dir.path), expected);  // no temporary file left
    });
  }
  ReportWalked("ZVCONFIG saving", walked, passedOver);
}

// ---------------------------------------------------------------- ZVCONV

// A first-version record.
std::string LegacyBytes(uint8_t kind, const std::string& name, const std::string& packet, int16_t conference) {
  std::string bytes(62, '\0');
  bytes[0] = static_cast<char>(kind);
  bytes[1] = static_cast<char>(name.size());
  bytes.replace(2, name.size(), name);
  bytes[32] = static_cast<char>(packet.size());
  bytes.replace(33, packet.size(), packet);
  for (int i = 0; i < 10; ++i) {
    int16_t value = i == 0 ? conference : -1;
    bytes[42 + 2 * i] = static_cast<char>(value & 0xFF);
    bytes[43 + 2 * i] = static_cast<char>((value >> 8) & 0xFF);
  }
  return bytes;
}

class ZvconvWalk : public testing::Test {
 protected:
  TempDir dir;
  void TearDown() override { ResetHostFaults(); }

  Outcome RunOnce(const std::string& legacy, const std::string& before) {
    WriteFileBytes((dir.path / "ZV.CFG").string(), legacy);
    PutFileOrRemove(dir.path / "ZV2.CFG", before);
    return RunZvconvIn(dir.path);
  }
  std::string Converted() const { return FileOrAbsent(dir.path / "ZV2.CFG"); }
};

TEST_F(ZvconvWalk, ZvcfgIsTheOldListOrTheWholeNewOne) {
  const std::string legacy = LegacyBytes(7, "JOHN DOE", "ABC", 3) + LegacyBytes(11, "SYSOP", "*", 12) +
                             LegacyBytes(2, "SPAMMER", "MYBBS", -1) + LegacyBytes(12, "ANN SMITH", "COBWEB", 4) +
                             LegacyBytes(5, "CARL", "*", 300);
  const std::string oldList = RecordBytes(recordA) + RecordBytes(recordB);
  int walked = 0;
  int passedOver = 0;
  for (const std::string& before : {oldList, absent}) {
    SCOPED_TRACE(before == absent ? "no ZV2.CFG before" : "an old ZV2.CFG before");
    ResetHostFaults();
    Outcome clean = RunOnce(legacy, before);
    CallCounts counts = CountedCalls();
    ASSERT_EQ(clean.code, 0);
    const std::string converted = Converted();
    ASSERT_EQ(converted.size(), 5 * filterRecordSize);
    ASSERT_EQ(counts[static_cast<int>(HostOp::Write)], 1);  // one block
    std::printf("[ FAULTS   ] ZVCONV clean run (%s): %s\n", before == absent ? "no ZV2.CFG" : "old ZV2.CFG",
                CountsText(counts).c_str());

    walked += WalkEveryFault(counts, [&](const FaultPoint& point) {
      Outcome outcome = RunOnce(legacy, before);
      std::string after = Converted();
      EXPECT_EQ(ReadFileBytes((dir.path / "ZV.CFG").string()), legacy);
      if (outcome.code == 0) {
        // A help that may fail (the look for stale temporary files, the
        // directory flush once the new file is in place).
        ++passedOver;
        EXPECT_EQ(after, converted);
      } else {
        EXPECT_EQ(outcome.code, DosErrorFromErrno(point.hostErrno));
        EXPECT_EQ(ReportedCode(outcome.out), outcome.code) << outcome.out;
        EXPECT_TRUE(after == before || after == converted) << after.size();
      }
      std::vector<std::string> expected = {"ZV.CFG"};
      if (after != absent) expected.push_back("ZV2.CFG");
      EXPECT_EQ(Entries(dir.path), expected);
    });
  }
  ReportWalked("ZVCONV run", walked, passedOver);
}

// ---------------------------------------------------------------- a list of two names

// The list has a second name, so it is rewritten in place after a copy of
// its old bytes is on the disk: every call failed in turn leaves both names
// with the old list or the whole new one, and the copy gone.
TEST(HardLinkedListWalk, BothNamesHoldTheOldListOrTheWholeNewOne) {
  const std::string legacy = LegacyBytes(7, "JOHN DOE", "ABC", 3) + LegacyBytes(11, "SYSOP", "*", 12);
  const std::string oldList = RecordBytes(recordA) + RecordBytes(recordB) + RecordBytes(recordC);
  int walked = 0;
  int passedOver = 0;
  for (bool converting : {true, false}) {
    SCOPED_TRACE(converting ? "ZVCONV" : "ZVCONFIG's save");
    TempDir dir;
    const fs::path config = dir.path / "ZV2.CFG";
    const fs::path other = dir.path / "OTHER.CFG";
    auto runOnce = [&]() -> Outcome {
      for (const std::string& name : Entries(dir.path)) fs::remove(dir.path / name);
      WriteFileBytes(config.string(), oldList);
      fs::create_hard_link(config, other);
      if (converting) {
        WriteFileBytes((dir.path / "ZV.CFG").string(), legacy);
        return RunZvconvIn(dir.path);
      }
      TestConsole& console = UseTestConsole();
      PressKeyCodes(console, {KeyF9, KeyF10, 'A'});
      CaughtEditorRun caught = RunEditorCaught(dir.path.string());
      return Outcome{caught.run.exitCode, caught.out, {}};
    };
    ResetHostFaults();
    Outcome clean = runOnce();
    CallCounts counts = CountedCalls();
    ASSERT_EQ(clean.code, 0) << clean.out;
    const std::string newList = ReadFileBytes(config.string());
    ASSERT_NE(newList, oldList);
    ASSERT_EQ(ReadFileBytes(other.string()), newList);
    std::printf("[ FAULTS   ] %s over a list of two names, clean run: %s\n", converting ? "ZVCONV" : "ZVCONFIG",
                CountsText(counts).c_str());
    std::vector<std::string> names = {"OTHER.CFG", "ZV2.CFG"};
    if (converting) names = {"OTHER.CFG", "ZV.CFG", "ZV2.CFG"};
    walked += WalkEveryFault(counts, [&](const FaultPoint& point) {
      Outcome outcome = runOnce();
      ResetHostFaults();
      std::string after = ReadFileBytes(config.string());
      EXPECT_EQ(ReadFileBytes(other.string()), after) << "the two names differ";
      EXPECT_TRUE(after == oldList || after == newList) << after.size() << " bytes";
      if (outcome.code == 0) {
        ++passedOver;
        EXPECT_EQ(after, newList);
      } else {
        EXPECT_EQ(ReportedCode(outcome.out), outcome.code) << outcome.out;
        // The file test failing makes a new list, which ZV2.CFG is not
        // replaced with (the question's A: 5); any other failure ends
        // with its own number.
        if (outcome.code != ErrAccessDenied) {
          EXPECT_EQ(outcome.code, DosErrorFromErrno(point.hostErrno));
        }
      }
      EXPECT_EQ(Entries(dir.path), names) << "the copy or a temporary file was left";
    });
  }
  ReportWalked("a list of two names", walked, passedOver);
}

// ---------------------------------------------------------------- what the walks and real faults found

// Run in a child: the file-size limit stays there. The second record gets
// 50 of its bytes onto the "disk" before the limit refuses the rest, so the
// new list never replaces the old one.
[[noreturn]] void WriteTwoRecordsWithRoomForOneAndAHalf(const std::string& name) {
  SetExitHandler(nullptr);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = filterRecordSize + 50;
  setrlimit(RLIMIT_FSIZE, &limit);
  RecordFile file;
  Replacement replacement;
  AssignRecordFile(file, name, filterRecordSize);
  RewriteRecordFileSafely(file, replacement);
  WriteRecords(file, &recordA, 1);
  WriteRecords(file, &recordB, 1);
  HostExit(0);
}

TEST(FaultFindingsDeathTest, DiskFullMidRecordLeavesTheOldList) {
  TempDir dir;
  const std::string name = dir.File("ZV2.CFG");
  WriteFileBytes(name, RecordBytes(recordB));
  EXPECT_EXIT(WriteTwoRecordsWithRoomForOneAndAHalf(name), testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadFileBytes(name), RecordBytes(recordB));
}

TEST(FaultFindings, OpeningAnArchiveNeverEmptiesAnExistingOne) {
  TempDir dir;
  const std::string name = dir.File("COBWEB.ZV");
  WriteFileBytes(name, "OLD\r\n\x1A");
  LockedAppend file;
  // There, but refused for reading and writing (the third open, after the
  // directory and the look at the name): never created anew.
  ResetHostFaults();
  InjectHostFault(HostOp::Open, 3, EACCES);
  testing::internal::CaptureStdout();
  int code = EndCode([&] { OpenLockedAppend(file, name, AppendOptions{}); });
  std::string out = testing::internal::GetCapturedStdout();
  ResetHostFaults();
  EXPECT_EQ(code, 5);
  EXPECT_EQ(ReportedCode(out), 5) << out;
  EXPECT_EQ(ReadFileBytes(name), "OLD\r\n\x1A");

  // A file that is not there is made, and a failed run takes it away again.
  fs::remove(name);
  OpenLockedAppend(file, name, AppendOptions{});
  AddToBlock(file, "x", 1);
  EXPECT_TRUE(fs::exists(name));
  RestoreLockedAppend(file);
  EXPECT_EQ(Entries(dir.path), std::vector<std::string>{});
  close(file.file.fd);
}

// ---------------------------------------------------------------- STOWMAIL

// A hand-off file with a message of lines text lines.
std::string HandoffText(int lines) {
  std::vector<std::string> head = CobwebHandoffHead(std::to_string(lines));
  head[0] = "Qmail DeLuxe2 message hand-off";
  head[3] = "Tallinn, +372 555 0100";
  std::string text = CrLf(head);
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the message text\r\n";
  return text;
}

class StowmailWalk : public testing::Test {
 protected:
  Sandbox box{"ARCH"};
  const fs::path& archives = box.work;
  const fs::path& handoff = box.handoff;
  fs::path Archive() const { return archives / "COBWEB.ZV"; }
  // How this test's runs append to the archive.
  AppendOptions options;

  void TearDown() override { ResetHostFaults(); }

  Outcome RunOnce(const std::string& handoffText, const std::string& before) {
    WriteFileBytes(handoff.string(), handoffText);
    PutFileOrRemove(Archive(), before);
    removexattr(Archive().c_str(), journalAttributeName);
    fs::remove(archives / "COBWEB.ZV-journal");
    return RunStowmailWith(handoff.string(), archives.string(), options);
  }
};

TEST_F(StowmailWalk, ArchiveIsAsBeforeOrHoldsOneMoreWholeBlock) {
  // A block gathered whole (three buffers' worth of archive, two of the
  // hand-off file), and one that outgrows what is gathered and goes out in
  // several writes.
  const std::string shortMessage = HandoffText(800);
  const std::string longMessage = HandoffText(8000);
  // An archive that a DOS program left with a Ctrl-Z at its end.
  ASSERT_EQ(RunOnce(HandoffText(2), absent).code, 0);
  const std::string existing = ReadFileBytes(Archive().string()) + "\x1A";

  // By where the journal lives: [0] a file, [1] the attribute.
  int walked[2] = {0, 0};
  int passedOver[2] = {0, 0};
  // The journal in the archive's attribute and in a file beside it; the
  // block gathered whole before the archive changes, and streamed.
  for (bool attribute : {true, false})
  for (bool streamed : {false, true})
  for (const std::string& before : {existing, absent}) {
    const std::string& message = streamed ? longMessage : shortMessage;
    SCOPED_TRACE(before == absent ? "a new archive" : "an archive ending in a Ctrl-Z");
    SCOPED_TRACE(streamed ? "streamed" : "gathered");
    SCOPED_TRACE(attribute ? "journal attribute" : "journal file");
    options.gatherLimit = streamed ? 1024 : 64 * 1024;
    options.journalInAttribute = attribute;
    ResetHostFaults();
    Outcome clean = RunOnce(message, before);
    CallCounts counts = CountedCalls();
    ASSERT_EQ(clean.code, 0);
    ASSERT_EQ(clean.out, "");
    const std::string withBlock = ReadFileBytes(Archive().string());
    if (before != absent) {
      ASSERT_EQ(withBlock.substr(0, before.size() - 1), before.substr(0, before.size() - 1));
      ASSERT_EQ(withBlock.find('\x1A'), std::string::npos);
    }
    // One write for a gathered block; a streamed one in pieces (a journal
    // file is written besides).
    if (streamed) {
      ASSERT_GE(counts[static_cast<int>(HostOp::Pwrite)], 3);
    } else {
      ASSERT_EQ(counts[static_cast<int>(HostOp::Pwrite)], 1);
    }
    ASSERT_EQ(counts[static_cast<int>(HostOp::Write)], attribute ? 0 : 1);
    // The block alone: after the old archive's text, or after the header.
    size_t blockStart = before.size() - 1;
    if (before == absent)
      for (int line = 0, at = 0; line < 4; ++line) blockStart = at = static_cast<int>(withBlock.find("\r\n", at)) + 2;
    const std::string blockOnly = withBlock.substr(blockStart);
    std::printf("[ FAULTS   ] STOWMAIL clean run (%s, %s, journal %s): %s\n",
                before == absent ? "new archive" : "existing archive", streamed ? "streamed" : "gathered",
                attribute ? "attribute" : "file", CountsText(counts).c_str());

    walked[attribute] += WalkEveryFault(counts, [&](const FaultPoint& point) {
      Outcome outcome = RunOnce(message, before);
      std::string after = FileOrAbsent(Archive());
      if (outcome.code == 0) {
        ++passedOver[attribute];
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(after == withBlock) << after.size() << " bytes, not " << withBlock.size();
      } else {
        EXPECT_EQ(outcome.code, DosErrorFromErrno(point.hostErrno));
        EXPECT_EQ(ReportedCode(outcome.out), outcome.code) << outcome.out;
        EXPECT_TRUE(after == before) << after.size() << " bytes, not " << before.size();
      }
      EXPECT_TRUE(ReadFileBytes(handoff.string()) == message);
      std::vector<std::string> expected;
      if (after != absent) expected.push_back("COBWEB.ZV");
      // A journal whose removal failed after the block was final stays;
      // the next run finds its block whole and keeps it.
      bool journalLeft = outcome.code == 0 && point.op == HostOp::Unlink && fs::exists(archives / "COBWEB.ZV-journal");
      if (journalLeft) expected.push_back("COBWEB.ZV-journal");
      EXPECT_EQ(Entries(archives), expected);
      bool attributeLeft = !JournalAttributeOf(Archive().string()).empty();
      EXPECT_TRUE(!attributeLeft || (outcome.code == 0 && point.op == HostOp::RemoveXattr));
      if (journalLeft || attributeLeft) {
        ResetHostFaults();
        EXPECT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
        EXPECT_TRUE(ReadFileBytes(Archive().string()) == withBlock + blockOnly);
        EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
        EXPECT_EQ(JournalAttributeOf(Archive().string()), "");
      }
      EXPECT_EQ(Entries(box.root.path), (std::vector<std::string>{"ARCH", "HANDOFF.TXT"}));
    });
  }
  ReportWalked("STOWMAIL run", walked[0] + walked[1], passedOver[0] + passedOver[1]);
  std::printf("[ FAULTS   ] of them with the journal attribute: %d (%d passed over), the journal file: %d (%d)\n",
              walked[1], passedOver[1], walked[0], passedOver[0]);
}

// A dead run's journal (of either kind) and half its block are there: every
// call of the run that undoes them before its own block is failed in turn.
// A run that fails leaves the archive as it found it or already cut back,
// with the dead journal still there in the first case; either way the next
// run, without faults, gives the old archive and its own block.
TEST_F(StowmailWalk, ADeadRunsJournalIsUndoneWhateverFails) {
  const std::string message = HandoffText(3);
  ASSERT_EQ(RunOnce(message, absent).code, 0);
  const std::string old = ReadFileBytes(Archive().string());
  ASSERT_EQ(RunOnce(message, old).code, 0);
  const std::string block = ReadFileBytes(Archive().string()).substr(old.size());
  const std::string deadBlock = HandoffText(5);  // another run's bytes, longer than the block
  const std::string halfDead = old + deadBlock.substr(0, deadBlock.size() / 2);
  const std::string record = JournalRecord(JournalFor(old, "", deadBlock));

  int walked[2] = {0, 0};
  int failed[2] = {0, 0};
  int hidden = 0;
  for (bool inAttribute : {true, false}) {
    SCOPED_TRACE(inAttribute ? "dead journal attribute" : "dead journal file");
    auto plant = [&] {
      PutFileOrRemove(Archive(), halfDead);
      removexattr(Archive().c_str(), journalAttributeName);
      fs::remove(archives / "COBWEB.ZV-journal");
      if (inAttribute) {
        ASSERT_EQ(setxattr(Archive().c_str(), journalAttributeName, record.data(), record.size(), 0), 0);
      } else {
        WriteFileBytes(archives / "COBWEB.ZV-journal", record);
      }
      WriteFileBytes(handoff.string(), message);
    };
    ResetHostFaults();
    plant();
    ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
    CallCounts counts = CountedCalls();
    ASSERT_EQ(ReadFileBytes(Archive().string()), old + block);

    walked[inAttribute] += WalkEveryFault(counts, [&](const FaultPoint& point) {
      // A file system that says it takes no attributes while the archive
      // holds one hides the dead journal from every run: not a case any run
      // can help, so not walked.
      if (inAttribute && point.op == HostOp::GetXattr && point.nth == 1 && point.hostErrno == ENOTSUP) {
        ++hidden;
        return;
      }
      plant();
      Outcome outcome = RunStowmailWith(handoff.string(), archives.string(), options);
      std::string after = ReadFileBytes(Archive().string());
      bool journalThere = fs::exists(archives / "COBWEB.ZV-journal") || !JournalAttributeOf(Archive().string()).empty();
      if (outcome.code == 0) {
        EXPECT_EQ(after, old + block);
      } else {
        ++failed[inAttribute];
        EXPECT_EQ(outcome.code, DosErrorFromErrno(point.hostErrno));
        // Untouched with its journal, or cut back (its journal may be gone).
        EXPECT_TRUE((after == halfDead && journalThere) || after == old) << after.size() << " bytes";
      }
      ResetHostFaults();
      WriteFileBytes(handoff.string(), message);
      EXPECT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
      std::string expected = outcome.code == 0 ? old + block + block : old + block;
      EXPECT_TRUE(ReadFileBytes(Archive().string()) == expected);
      EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
      EXPECT_EQ(JournalAttributeOf(Archive().string()), "");
    });
  }
  walked[1] -= hidden;
  ReportWalked("STOWMAIL undoing a dead run", walked[0] + walked[1], walked[0] + walked[1] - failed[0] - failed[1]);
  std::printf("[ FAULTS   ] of them with a dead journal attribute: %d, a dead journal file: %d\n", walked[1],
              walked[0]);
  EXPECT_EQ(hidden, 1);
}

// The undo of a failed append makes its calls through the same table: each
// of them failed in turn, after the archive's flush failed, must leave what
// the next run repairs, so that it ends with the old archive and one block.
TEST_F(StowmailWalk, AFailedUndoLosesNothing) {
  const std::string message = HandoffText(800);
  ASSERT_EQ(RunOnce(HandoffText(2), absent).code, 0);
  const std::string before = ReadFileBytes(Archive().string()) + "\x1A";
  options.gatherLimit = 1024;  // streamed: the block is partly on the disk when the flush fails
  int walked = 0;
  // The archive's last flush: with the journal in its attribute the fsync
  // that carries the block and the record naming it, with a journal file
  // the block's fdatasync. The undo's own calls follow it.
  struct Journal {
    bool attribute;
    HostOp archiveFlushOp;
    std::vector<HostOp> undoOps;
  };
  const Journal journals[] = {
      {true, HostOp::Fsync,
       {HostOp::Truncate, HostOp::Pwrite, HostOp::Fdatasync, HostOp::SetXattr, HostOp::RemoveXattr, HostOp::Fstat}},
      {false, HostOp::Fdatasync,
       {HostOp::Truncate, HostOp::Pwrite, HostOp::Fdatasync, HostOp::Fstat, HostOp::Stat, HostOp::Unlink}},
  };
  for (const Journal& journal : journals) {
    SCOPED_TRACE(journal.attribute ? "journal attribute" : "journal file");
    options.journalInAttribute = journal.attribute;
    ResetHostFaults();
    ASSERT_EQ(RunOnce(message, before).code, 0);
    const std::string withBlock = ReadFileBytes(Archive().string());
    const int archiveFlush = HostCallCount(journal.archiveFlushOp);  // the last flush is the archive's
    ResetHostFaults();
    InjectHostFault(journal.archiveFlushOp, archiveFlush, EIO);
    ASSERT_EQ(RunOnce(message, before).code, 162);
    ASSERT_TRUE(ReadFileBytes(Archive().string()) == before);
    const CallCounts failedRun = CountedCalls();

    for (HostOp op : journal.undoOps) {
      ASSERT_GT(failedRun[static_cast<int>(op)], 0) << OpName(op);
      for (int nth = 1; nth <= failedRun[static_cast<int>(op)]; ++nth) {
        SCOPED_TRACE(std::string(OpName(op)) + " call " + std::to_string(nth) + " fails too");
        ResetHostFaults();
        InjectHostFault(journal.archiveFlushOp, archiveFlush, EIO);
        InjectHostFault(op, nth, EIO);
        Outcome failed = RunOnce(message, before);
        EXPECT_NE(failed.code, 0);
        EXPECT_EQ(ReportedCode(failed.out), failed.code) << failed.out;
        ResetHostFaults();
        EXPECT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
        EXPECT_TRUE(ReadFileBytes(Archive().string()) == withBlock);
        EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
        EXPECT_EQ(JournalAttributeOf(Archive().string()), "");
        ++walked;
      }
    }
  }
  ReportWalked("STOWMAIL undo", walked, 0);
}

// A hand-off through a pipe that is longer than what is held in memory is
// copied into an unnamed file beside TMPDIR and read back from its start:
// every call of such a run failed in turn ends with the number of the call
// that failed and leaves the archive as it was, or archives the whole
// message, and never leaves the copy behind.
class LongHandoffWalk : public StowmailWalk {
 protected:
  TempDir spill{"handoff-spill"};
  std::optional<std::string> tmpdir;  // as the test found it
  void SetUp() override {
    if (const char* was = std::getenv("TMPDIR")) tmpdir = was;
    setenv("TMPDIR", spill.path.c_str(), 1);
  }
  void TearDown() override {
    if (tmpdir) {
      setenv("TMPDIR", tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    StowmailWalk::TearDown();
  }

  // STOWMAIL with the hand-off on standard input, a pipe that a child fills;
  // the child ends once it has written all, or once the run has gone.
  Outcome RunThroughPipe(const std::string& handoffText, const std::string& before) {
    PutFileOrRemove(Archive(), before);
    removexattr(Archive().c_str(), journalAttributeName);
    int ends[2];
    if (pipe(ends) != 0) return Outcome{-1, "no pipe", {}};
    pid_t writer = fork();
    if (writer == 0) {
      close(ends[0]);
      for (size_t at = 0; at < handoffText.size();) {
        ssize_t written = write(ends[1], handoffText.data() + at, handoffText.size() - at);
        if (written <= 0) _exit(1);
        at += static_cast<size_t>(written);
      }
      _exit(0);
    }
    close(ends[1]);
    int input = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    Outcome outcome = RunStowmailWith("", archives.string(), options);
    dup2(input, STDIN_FILENO);
    close(input);
    waitpid(writer, nullptr, 0);
    return outcome;
  }
};

TEST_F(LongHandoffWalk, TheCopyOfAPipedHandoffIsReadWholeOrTheRunFails) {
  // 6,000 lines of 200 characters: beyond the mebibyte held in memory.
  std::string message = HandoffText(6000);
  for (size_t at = 0; (at = message.find(" of the message text\r\n", at)) != std::string::npos; at += 200)
    message.insert(at, 180, '.');
  ASSERT_GT(message.size(), size_t{1} << 20);
  ResetHostFaults();
  Outcome clean = RunThroughPipe(message, absent);
  CallCounts counts = CountedCalls();
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string withBlock = ReadFileBytes(Archive().string());
  ASSERT_NE(withBlock.find("line 5999" + std::string(180, '.') + " of the message text\r\n"), std::string::npos);
  ASSERT_EQ(counts[static_cast<int>(HostOp::Seek)], 1);  // the copy, back to its start
  std::printf("[ FAULTS   ] STOWMAIL clean run (a long hand-off through a pipe): %s\n", CountsText(counts).c_str());
  int passedOver = 0;
  int walked = WalkEveryFault(counts, [&](const FaultPoint& point) {
    Outcome outcome = RunThroughPipe(message, absent);
    std::string after = FileOrAbsent(Archive());
    if (outcome.code == 0) {
      ++passedOver;
      EXPECT_TRUE(after == withBlock) << after.size() << " bytes, not " << withBlock.size();
    } else {
      EXPECT_EQ(outcome.code, DosErrorFromErrno(point.hostErrno));
      EXPECT_EQ(ReportedCode(outcome.out), outcome.code) << outcome.out;
      EXPECT_EQ(after, absent) << after.size() << " bytes";
    }
    EXPECT_EQ(Entries(spill.path), std::vector<std::string>{});
  });
  ReportWalked("STOWMAIL taking a long hand-off through a pipe", walked, passedOver);
}

// A packet directory's listing, its files' opening and reading, failed one
// call at a time: the packet is read as it is, or refused with the
// system's words for what failed; never read short unsaid.
TEST(QwkPacketWalk, ADirectoryPacketIsReadWholeOrRefused) {
  TempDir dir{"qwk-walk"};
  // Enough names that the packet's files come late in the listing.
  for (int i = 0; i < 40; ++i) WriteFileBytes(dir.File("OTHER" + std::to_string(i) + ".TXT"), "x");
  WriteFileBytes(dir.File("CONTROL.DAT"), QwkControlDat());
  WriteFileBytes(dir.File("MESSAGES.DAT"), QwkMessagesDat({TestMessage{}, TestMessage{}}));
  WriteFileBytes(dir.File("HEADERS.DAT"), HeadersSection(128, {"Subject: a longer subject"}));
  PacketFiles clean;
  ResetHostFaults();
  ASSERT_FALSE(ReadPacketFiles(dir.path.string(), clean).Failed());
  CallCounts counts = CountedCalls();
  ASSERT_GT(counts[static_cast<int>(HostOp::ReadDir)], 40) << CountsText(counts);
  int passedOver = 0;
  int walked = WalkEveryFault(counts, [&](const FaultPoint& point) {
    PacketFiles files;
    HostFailure failure = ReadPacketFiles(dir.path.string(), files);
    if (!failure.Failed()) {
      ++passedOver;
      EXPECT_EQ(files.controlDat, clean.controlDat);
      EXPECT_EQ(files.messagesDat, clean.messagesDat);
      EXPECT_EQ(files.headersDat, clean.headersDat);
      return;
    }
    std::string said = failure.found + " " + (failure.hostErrno != 0 ? std::strerror(failure.hostErrno) : "");
    EXPECT_NE(said.find(std::strerror(point.hostErrno)), std::string::npos) << said;
  });
  ReportWalked("QWKHANDOFF reading a packet directory", walked, passedOver);
}

}  // namespace
