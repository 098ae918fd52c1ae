// What the disk may hold after a crash at any point of a save. The file
// calls of one clean run are recorded; from them every crash state is built:
// each prefix of the calls, and for the changes not yet made durable by a
// flush of their file (or, for names, of their directory) every subset of
// them reaching the disk, each such write whole, torn in half or as zeros.
// Each state is laid down in a fresh directory and the next run made there:
// ZV2.CFG must be the old list or the new one, and nothing is left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "conkit/kit.h"
#include "doshost/calls/call_recorder.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/files/replacement_options.h"
#include "doshost/files/fresh_file.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/in_process_runs.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // name -> bytes
using Links = std::map<std::string, std::string>;  // a second name -> the name it is of the same file

// A change to the one directory the runs work in, or a flush.
struct Step {
  // Write and Truncate carry an inode; Name carries an inode and the name it gets; Rename and
  // Unlink carry names alone, looked up when the step is replayed; SyncFile carries an inode and
  // SyncDirectory nothing, as there is one directory.
  enum Kind { Write, Truncate, Name, Rename, Unlink, SyncFile, SyncDirectory } kind = Write;
  int inode = -1;
  std::string name, newName;
  // Where a Write starts; for a Truncate, the length the file is given.
  off_t offset = 0;
  std::string data;
};

Step MakeStep(Step::Kind kind, int inode = -1, std::string name = "", std::string newName = "", off_t offset = 0,
              std::string data = "") {
  Step step;
  step.kind = kind;
  step.inode = inode;
  step.name = std::move(name);
  step.newName = std::move(newName);
  step.offset = offset;
  step.data = std::move(data);
  return step;
}

struct Recorded {
  std::vector<Step> steps;
  Files before;
  Links links;  // of the names in before
};

// Opens may be recorded with a full path while the steps know bare names, so StepsOf cuts the path
// off there. Link, Rename and Unlink records are used with the name as it stands.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Turns the calls into steps on inodes, following the descriptors.
std::vector<Step> StepsOf(const std::vector<HostCallRecord>& calls, const Files& before, const Links& links = {}) {
  // The numbers given here must be the ones Apply gives, because the steps carry them: names of
  // before in map order, second names skipped. With OTHER.CFG and its second name ZV2.CFG both are
  // inode 0, and the first file created in the run becomes 1.
  std::map<std::string, int> names;
  int nextInode = 0;
  for (const auto& [name, bytes] : before)
    if (links.count(name) == 0) names[name] = nextInode++;
  for (const auto& [alias, name] : links) names[alias] = names[name];
  // Kept apart from real inodes, which count from 0, and from the -1 of a step without an inode.
  constexpr int directory = -2;
  std::map<int, int> open;  // descriptor -> inode, or directory
  std::vector<Step> steps;
  for (const HostCallRecord& call : calls) {
    switch (call.op) {
      case HostOp::Open: {
        std::string name = BaseName(call.name);
        // On Linux O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared and this
        // test comes before the one for directories. The file gets an inode but no Name step:
        // until a Link it cannot be seen in any crash state.
        if ((call.flags & O_TMPFILE) == O_TMPFILE) {
          open[call.result] = nextInode++;
        } else if ((call.flags & O_DIRECTORY) != 0) {
          open[call.result] = directory;
        } else if (call.name.starts_with("/proc/self/fd/")) {
          // The prefix is 14 characters long and the descriptor number follows it. Opening such a
          // path reaches the same file again, so the new descriptor shares the inode.
          open[call.result] = open[std::stoi(call.name.substr(14))];
        } else if (names.count(name) != 0) {
          open[call.result] = names[name];
          // Opening a file that is there changes the disk only when it also empties it; the step's
          // offset stays 0, the new length.
          if ((call.flags & O_TRUNC) != 0) steps.push_back(MakeStep(Step::Truncate, names[name]));
        } else {
          // A name not seen before means the open created the file. The name is a change of its
          // own, made durable by a flush of the directory and not by one of the file.
          names[name] = open[call.result] = nextInode++;
          steps.push_back(MakeStep(Step::Name, names[name], name));
        }
        break;
      }
      case HostOp::Write:
      case HostOp::Pwrite:
        // Both kinds of write take their position from the record, so a write without an explicit
        // offset needs the file position recorded there.
        steps.push_back(MakeStep(Step::Write, open[call.fd], "", "", call.offset, call.data));
        break;
      case HostOp::Truncate:
        steps.push_back(MakeStep(Step::Truncate, open[call.fd], "", "", call.offset));
        break;
      case HostOp::Fsync:
      case HostOp::Fdatasync:
        // What a flush makes durable depends on what the descriptor is open on: the names in the
        // directory, or the bytes of one file.
        if (open[call.fd] == directory) steps.push_back(MakeStep(Step::SyncDirectory));
        else steps.push_back(MakeStep(Step::SyncFile, open[call.fd]));
        break;
      case HostOp::Link:
        names[call.name] = open[call.fd];
        steps.push_back(MakeStep(Step::Name, open[call.fd], call.name));
        break;
      case HostOp::Rename:
        // The new name now leads to the moved file's inode, so a later open of ZV2.CFG is followed
        // to the file that replaced it and not to the old one.
        names[call.newName] = names[call.name];
        names.erase(call.name);
        steps.push_back(MakeStep(Step::Rename, -1, call.name, call.newName));
        break;
      case HostOp::Unlink:
        names.erase(call.name);
        steps.push_back(MakeStep(Step::Unlink, -1, call.name));
        break;
      case HostOp::Close:
        open.erase(call.fd);
        break;
      default:
        break;
    }
  }
  return steps;
}

// These wait for a flush of the directory; Write and Truncate wait for a flush of their own file.
bool IsNameStep(const Step& step) {
  return step.kind == Step::Name || step.kind == Step::Rename || step.kind == Step::Unlink;
}

// How a write that reached the disk arrived.
enum class Arrival { Whole, TornInHalf, Zeros };

// The directory after the chosen steps, applied in order.
Files Apply(const Files& before, const Links& links, const std::vector<Step>& steps,
            const std::vector<std::pair<size_t, Arrival>>& chosen, Links& linksAfter) {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;
  // Same numbering as in StepsOf; if the two differed, the writes would land in the wrong file.
  int inode = 0;
  for (const auto& [name, content] : before) {
    if (links.count(name) != 0) continue;
    bytes[inode] = content;
    names[name] = inode++;
  }
  for (const auto& [alias, name] : links) names[alias] = names[name];
  for (const auto& [index, arrival] : chosen) {
    const Step& step = steps[index];
    switch (step.kind) {
      case Step::Write: {
        std::string data = step.data;
        // Only the first half counts towards the file's length too: a write of 5 bytes at offset
        // 10 of an empty file leaves 12 bytes. The Zeros case keeps the full length and loses just
        // the contents.
        if (arrival == Arrival::TornInHalf) data.resize(data.size() / 2);
        if (arrival == Arrival::Zeros) data.assign(data.size(), '\0');
        std::string& file = bytes[step.inode];
        size_t end = static_cast<size_t>(step.offset) + data.size();
        // An earlier write may be missing from the chosen steps, so this one can start past the
        // end. The gap reads as zeros: 2 bytes at offset 8 of a 4-byte file give 10 bytes, with 4
        // to 7 zero.
        if (file.size() < end) file.resize(end, '\0');
        file.replace(static_cast<size_t>(step.offset), data.size(), data);
        break;
      }
      case Step::Truncate:
        bytes[step.inode].resize(static_cast<size_t>(step.offset), '\0');
        break;
      case Step::Name:
        names.emplace(step.name, step.inode);
        break;
      case Step::Rename:
        // The rename may have been chosen without the step that made its source name. There is
        // then nothing to move, and the target keeps what it had.
        if (names.count(step.name) != 0) {
          names[step.newName] = names[step.name];
          names.erase(step.name);
        }
        break;
      case Step::Unlink:
        names.erase(step.name);
        break;
      default:
        break;
    }
  }
  // The writer's process is gone after a crash: a temporary name of ours
  // carries a number no live process has.
  const std::string ours = "." + std::to_string(getpid()) + "-";
  Files after;
  std::map<int, std::string> firstName;
  linksAfter.clear();
  // Only inodes that have a name show up, so the bytes of an unnamed file are lost as in a real
  // crash. A named file none of whose writes arrived comes out empty.
  for (const auto& [name, node] : names) {
    std::string shown = name;
    if (size_t at = shown.find(ours); at != std::string::npos) shown.replace(at, ours.size(), ".999999999-");
    after[shown] = bytes[node];
    // The first name in map order stands for the file and later ones become links to it: OTHER.CFG
    // and ZV2.CFG on one inode give ZV2.CFG -> OTHER.CFG, the form LayDown expects.
    if (firstName.count(node) != 0) linksAfter[shown] = firstName[node];
    else firstName[node] = shown;
  }
  return after;
}

// Calls fn with every crash state of the steps.
int EveryCrashState(const Recorded& recorded, const std::function<void(const Files&, const Links&)>& fn) {
  const std::vector<Step>& steps = recorded.steps;
  int states = 0;
  // crashAt is the number of steps issued before the crash, from 0 (nothing done) to all of them.
  for (size_t crashAt = 0; crashAt <= steps.size(); ++crashAt) {
    std::vector<size_t> forced, optional;
    for (size_t i = 0; i < crashAt; ++i) {
      const Step& step = steps[i];
      if (step.kind == Step::SyncFile || step.kind == Step::SyncDirectory) continue;
      bool durable = false;
      // A flush covers only what was issued before it, and counts only if it came before the
      // crash. For Write, SyncFile the write is optional at crashAt 1 and forced at crashAt 2.
      for (size_t s = i + 1; s < crashAt && !durable; ++s) {
        if (IsNameStep(step)) durable = steps[s].kind == Step::SyncDirectory;
        else durable = steps[s].kind == Step::SyncFile && steps[s].inode == step.inode;
      }
      (durable ? forced : optional).push_back(i);
    }
    // 16 changes already mean 65,536 subsets before the arrivals are counted. A longer stretch
    // without a flush fails the test and is skipped, so that the walk still ends.
    EXPECT_LE(optional.size(), 16u) << "too many changes in flight to walk";
    if (optional.size() > 16) continue;
    for (unsigned subset = 0; subset < (1u << optional.size()); ++subset) {
      std::vector<size_t> writes;
      std::vector<size_t> included = forced;
      for (size_t k = 0; k < optional.size(); ++k)
        if ((subset >> k) & 1) included.push_back(optional[k]);
      // The optional steps were put behind the forced ones; replaying needs the order in which
      // they were issued, or an older write could cover a newer one.
      std::sort(included.begin(), included.end());
      for (size_t i : included)
        if (steps[i].kind == Step::Write && std::find(forced.begin(), forced.end(), i) == forced.end()) writes.push_back(i);
      // Each write in flight: whole, torn in half or zeros.
      size_t variants = 1;
      // A write in flight has four fates, missing or one of three arrivals; another change has
      // two. Two writes in flight thus give 16 states for that crash point.
      for (size_t w = 0; w < writes.size(); ++w) variants *= 3;
      for (size_t variant = 0; variant < variants; ++variant) {
        std::vector<std::pair<size_t, Arrival>> chosen;
        size_t code = variant;
        for (size_t i : included) {
          Arrival arrival = Arrival::Whole;
          if (std::find(writes.begin(), writes.end(), i) != writes.end()) {
            // The variant is read as a number in base 3, one digit a write, lowest first, so this
            // leans on the order of Arrival. With two writes, variant 5 has the digits 2 and 1:
            // the first arrives as zeros, the second torn.
            arrival = static_cast<Arrival>(code % 3);
            code /= 3;
          }
          chosen.push_back({i, arrival});
        }
        Links links;
        Files state = Apply(recorded.before, recorded.links, steps, chosen, links);
        fn(state, links);
        // Counts states visited; the same directory contents can come up more than once.
        ++states;
      }
    }
  }
  return states;
}

// Two names of one file appear here as two entries with equal bytes. That they share a file has to
// be told separately, in Links.
Files FilesIn(const fs::path& dir) {
  Files files;
  for (const std::string& name : Entries(dir)) files[name] = ReadFileBytes(dir / name);
  return files;
}

// The files are written first because a hard link needs its target to exist. The bytes listed
// under a second name are not used.
void LayDown(const fs::path& dir, const Files& files, const Links& links = {}) {
  for (const auto& [name, bytes] : files)
    if (links.count(name) == 0) WriteFileBytes(dir / name, bytes);
  for (const auto& [alias, name] : links) fs::create_hard_link(dir / name, dir / alias);
}

int RunEditorIn(const fs::path& dir, std::initializer_list<int> keys, const ReplacementOptions& replacement) {
  TestConsole& console = UseTestConsole();
  PressKeyCodes(console, keys);
  EditorRun run = RunEditorCaught(dir.string(), replacement).run;
  return run.stop == EditorStop::Ended ? run.exitCode : -1;
}

class ListCrashStates : public testing::Test {
 protected:
  void TearDown() override {
    ResetHostFaults();
  }
};

const FilterRecord first = MakeRecord(Archive, "FIRST", "*", "*", MatchNotApplicable, "*", {1});
const FilterRecord second = MakeRecord(Divert, "SECOND", "*", "*", MatchNotApplicable, "*", {2});

TEST_F(ListCrashStates, ZvconfigSaveLeavesTheOldListOrTheNewOne) {
  const std::string oldList = RecordBytes(first) + RecordBytes(second);
  const std::string newList = RecordBytes(second);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "an unnamed temporary file" : "a named temporary file");
    ReplacementOptions replacement;
    replacement.unnamedTemporaryFiles = unnamed;
    TempDir recordedDir;
    WriteFileBytes(recordedDir.path / "ZV2.CFG", oldList);
    Recorded recorded;
    recorded.before = FilesIn(recordedDir.path);
    {
      HostCallRecorder recorder;
      ASSERT_EQ(RunEditorIn(recordedDir.path, {KeyF9, KeyF10}, replacement), 0);
      recorded.steps = StepsOf(recorder.calls, recorded.before);
    }
    ASSERT_EQ(ReadFileBytes(recordedDir.path / "ZV2.CFG"), newList);
    int violations = 0;
    int states = EveryCrashState(recorded, [&](const Files& state, const Links&) {
      TempDir dir;
      LayDown(dir.path, state);
      bool whole = state.count("ZV2.CFG") != 0 && (state.at("ZV2.CFG") == oldList || state.at("ZV2.CFG") == newList);
      // The next run saves what it loads; it must load and leave only the list.
      int code = RunEditorIn(dir.path, {KeyF10}, replacement);
      std::string after = ReadFileBytes(dir.path / "ZV2.CFG");
      bool clean = Entries(dir.path) == std::vector<std::string>{"ZV2.CFG"};
      if (!whole || code != 0 || !clean || (after != oldList && after != newList)) ++violations;
    });
    std::printf("[ CRASH    ] ZVCONFIG save (%s): %zu steps, %d crash states, %d violations\n",
                unnamed ? "unnamed" : "named", recorded.steps.size(), states, violations);
    EXPECT_GT(states, 10);
    EXPECT_EQ(violations, 0);
  }
}

TEST_F(ListCrashStates, ZvconvWriteLeavesTheOldListOrTheNewOne) {
  const std::string legacy(2 * 62, '\x05');
  const std::string oldList = RecordBytes(first);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "an unnamed temporary file" : "a named temporary file");
    ReplacementOptions replacement;
    replacement.unnamedTemporaryFiles = unnamed;
    TempDir recordedDir;
    WriteFileBytes(recordedDir.path / "ZV.CFG", legacy);
    WriteFileBytes(recordedDir.path / "ZV2.CFG", oldList);
    Recorded recorded;
    recorded.before = FilesIn(recordedDir.path);
    {
      HostCallRecorder recorder;
      ASSERT_EQ(RunZvconvIn(recordedDir.path, replacement).code, 0);
      recorded.steps = StepsOf(recorder.calls, recorded.before);
    }
    const std::string newList = ReadFileBytes(recordedDir.path / "ZV2.CFG");
    ASSERT_EQ(newList.size(), 2 * filterRecordSize);
    int violations = 0;
    int states = EveryCrashState(recorded, [&](const Files& state, const Links&) {
      TempDir dir;
      LayDown(dir.path, state);
      bool whole = state.count("ZV2.CFG") != 0 && (state.at("ZV2.CFG") == oldList || state.at("ZV2.CFG") == newList);
      bool legacyKept = state.count("ZV.CFG") != 0 && state.at("ZV.CFG") == legacy;
      ProgramOutcome next = RunZvconvIn(dir.path, replacement);
      bool clean = Entries(dir.path) == std::vector<std::string>{"ZV.CFG", "ZV2.CFG"};
      if (!whole || !legacyKept || next.code != 0 || !clean || ReadFileBytes(dir.path / "ZV2.CFG") != newList)
        ++violations;
    });
    std::printf("[ CRASH    ] ZVCONV write (%s): %zu steps, %d crash states, %d violations\n",
                unnamed ? "unnamed" : "named", recorded.steps.size(), states, violations);
    EXPECT_GT(states, 10);
    EXPECT_EQ(violations, 0);
  }
}

// A list with a second name is rewritten in place, after a copy of its old
// bytes is on the disk beside it: a crash anywhere leaves, once the next run
// has loaded it, the old list or the new one under both names, and nothing
// else.
TEST_F(ListCrashStates, AHardLinkedListIsTheOldOrTheNewUnderBothNames) {
  const std::string oldList = RecordBytes(first) + RecordBytes(second);
  const std::string legacy(2 * 62, '\x05');
  for (bool converting : {false, true}) {
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(converting ? "ZVCONV" : "ZVCONFIG's save") +
                   (unnamed ? ", an unnamed temporary file" : ", a named temporary file"));
      ReplacementOptions replacement;
      replacement.unnamedTemporaryFiles = unnamed;
      TempDir recordedDir;
      WriteFileBytes(recordedDir.path / "ZV2.CFG", oldList);
      fs::create_hard_link(recordedDir.path / "ZV2.CFG", recordedDir.path / "OTHER.CFG");
      if (converting) WriteFileBytes(recordedDir.path / "ZV.CFG", legacy);
      Recorded recorded;
      recorded.before = FilesIn(recordedDir.path);
      recorded.links = {{"ZV2.CFG", "OTHER.CFG"}};
      {
        HostCallRecorder recorder;
        if (converting) {
          ASSERT_EQ(RunZvconvIn(recordedDir.path, replacement).code, 0);
        } else {
          ASSERT_EQ(RunEditorIn(recordedDir.path, {KeyF9, KeyF10}, replacement), 0);
        }
        recorded.steps = StepsOf(recorder.calls, recorded.before, recorded.links);
      }
      const std::string newList = ReadFileBytes(recordedDir.path / "ZV2.CFG");
      ASSERT_EQ(ReadFileBytes(recordedDir.path / "OTHER.CFG"), newList);
      ASSERT_NE(newList, oldList);
      std::vector<std::string> names = {"OTHER.CFG", "ZV2.CFG"};
      if (converting) names.insert(names.begin() + 1, "ZV.CFG");
      int violations = 0;
      int states = EveryCrashState(recorded, [&](const Files& state, const Links& links) {
        TempDir dir;
        LayDown(dir.path, state, links);
        // Laid down anew, every file is a new inode, as in a directory
        // copied after the crash: the copy still finds its list.
        // The next run loads the list and saves it as it loaded it.
        int code = RunEditorIn(dir.path, {KeyF10}, replacement);
        std::string list = ReadFileBytes(dir.path / "ZV2.CFG");
        bool same = ReadFileBytes(dir.path / "OTHER.CFG") == list;
        bool whole = list == oldList || list == newList;
        if (code != 0 || !same || !whole || Entries(dir.path) != names) {
          if (violations++ == 0) {
            std::string shown;
            for (const auto& [name, bytes] : state) shown += " " + name + ":" + std::to_string(bytes.size());
            ADD_FAILURE() << "first violation: exit " << code << ", same " << same << ", whole " << whole
                          << ", state" << shown << ", " << links.size() << " links, after "
                          << testing::PrintToString(Entries(dir.path));
          }
        }
      });
      std::printf("[ CRASH    ] hard-linked list, %s (%s): %zu steps, %d crash states, %d violations\n",
                  converting ? "ZVCONV" : "ZVCONFIG save", unnamed ? "unnamed" : "named", recorded.steps.size(),
                  states, violations);
      EXPECT_GT(states, 10);
      EXPECT_EQ(violations, 0);
    }
  }
}

}  // namespace
