// What a crash or a power loss can leave of one STOWMAIL run, and what the
// next run makes of it. The file system changes of a clean run are recorded
// through the fault seam; every state the disk could hold after a crash is
// built from them: each prefix of the calls, and of the calls after the last
// flush of their file (or, for names, of the directory) every subset, each
// write whole, torn in half or as zeros. A file's data and size are durable
// after its fsync or fdatasync, its attributes only after its fsync. Each
// state is laid down in a fresh directory (new inode numbers, as after a
// copy), the next run archives another message there, and the archive must
// then be the old one or the old one and the whole block, with that run's
// block after it, and nothing else left in the directory or on the archive.
// The same for the journal in the archive's attribute and in a file beside
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>

#include "doshost/calls/call_recorder.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/files/locked_append.h"
#include "stowmail/stowmail.h"
#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/in_process_runs.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::string Message(const std::string& firstLine) {
  return CrLf(CobwebHandoffHead("3")) + CrLf({firstLine, "the second line", "the third line"});
}

// A call that changed what is on the disk, by the path it changed: a file
// made (Open), Write (bytes at offset), Truncate (to length), Fsync (of a
// file or a directory; dataOnly for fdatasync), Unlink, or SetXattr (the
// journal attribute set to bytes, or removed).
struct HostChange {
  HostOp op;
  std::string path;
  off_t offset = 0;
  std::string bytes;
  off_t length = 0;
  bool dataOnly = false;
  bool removed = false;
};

// The changes among the recorded calls. Which file a descriptor stands for
// follows from the opens before it (the run opens by absolute path, or
// relative to a directory it opened).
std::vector<HostChange> ChangesOf(const std::vector<HostCallRecord>& calls) {
  std::map<int, std::string> paths;
  auto pathOf = [&](int dirFd, const std::string& name) {
    if (name.empty() || (name == "." && dirFd != AT_FDCWD)) return paths[dirFd];
    if (name[0] == '/') return name;
    if (dirFd == AT_FDCWD) return fs::absolute(name).string();
    return (fs::path(paths[dirFd]) / name).string();
  };
  std::vector<HostChange> changes;
  for (const HostCallRecord& call : calls) {
    HostChange change{call.op, "", call.offset, call.data, call.offset};
    // To the disk a pwrite is a write, fdatasync a flush of the file's data
    // (not of its attributes), and an attribute's removal a change of it.
    if (call.op == HostOp::Pwrite) change.op = HostOp::Write;
    if (call.op == HostOp::Fdatasync) change.op = HostOp::Fsync;
    change.dataOnly = call.op == HostOp::Fdatasync;
    if (call.op == HostOp::RemoveXattr) change.op = HostOp::SetXattr;
    change.removed = call.op == HostOp::RemoveXattr;
    switch (change.op) {
      case HostOp::Open:
        paths[call.result] = fs::path(pathOf(call.fd, call.name)).lexically_normal().string();
        // Only a file made here changes the directory.
        if ((call.flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) continue;
        change.path = paths[call.result];
        break;
      case HostOp::Lookup:
        paths[call.result] = fs::path(pathOf(call.fd, call.name)).lexically_normal().string();
        continue;
      case HostOp::Close:
        paths.erase(call.fd);
        continue;
      case HostOp::Unlink:
        change.path = pathOf(call.fd, call.name);
        break;
      case HostOp::Fsync:
      case HostOp::SetXattr:
      case HostOp::Write:
      case HostOp::Truncate:
        change.path = paths[call.fd];
        break;
      default:
        continue;
    }
    changes.push_back(change);
  }
  return changes;
}

// The disk as the crash left it: the content of every file, which names
// the directory holds, and the journal attribute of a file that has one.
struct DiskState {
  std::map<std::string, std::string> content;
  std::map<std::string, bool> named;
  std::map<std::string, std::string> attribute;
};

// How many ways a call may have reached the disk when it was not yet
// flushed: a write not at all, whole, half or as zeros; the others not at
// all or whole.
int Ways(const HostChange& change) {
  if (change.op == HostOp::Write) return 4;
  if (change.op == HostOp::Fsync) return 1;
  return 2;
}

void Apply(DiskState& disk, const HostChange& change, int way) {
  if (way == 0) return;
  std::string& bytes = disk.content[change.path];
  switch (change.op) {
    case HostOp::Open:
      disk.named[change.path] = true;
      bytes.clear();
      break;
    case HostOp::Unlink:
      disk.named[change.path] = false;
      break;
    case HostOp::SetXattr:
      if (change.removed) {
        disk.attribute.erase(change.path);
      } else {
        disk.attribute[change.path] = change.bytes;
      }
      break;
    case HostOp::Truncate:
      bytes.resize(static_cast<size_t>(change.length));
      break;
    case HostOp::Write: {
      std::string data = change.bytes;
      if (way == 2) data.resize(data.size() / 2);
      if (way == 3) data.assign(data.size(), '\0');
      size_t at = static_cast<size_t>(change.offset);
      if (bytes.size() < at + data.size()) bytes.resize(at + data.size());
      bytes.replace(at, data.size(), data);
      break;
    }
    default:
      break;
  }
}

// Whether the flush at i makes the call at j durable: a file's flush its
// data (an fsync also its attributes), the directory's flush its names.
bool Makes(const HostChange& flush, const HostChange& call, const std::string& directory) {
  bool nameCall = call.op == HostOp::Open || call.op == HostOp::Unlink;
  if (flush.path == directory) return nameCall;
  if (nameCall || call.path != flush.path) return false;
  return call.op != HostOp::SetXattr || !flush.dataOnly;
}

class ArchiveCrashStates : public testing::Test {
 protected:
  Sandbox box{"ARCH"};
  const fs::path& archives = box.work;
  const fs::path& handoff = box.handoff;
  // How this test's runs append to the archive.
  AppendOptions options;
  void TearDown() override { ResetHostFaults(); }
};

TEST_F(ArchiveCrashStates, TheNextRunFindsTheOldArchiveOrTheWholeBlock) {
  // The blocks a clean run writes, and the header of a new archive.
  WriteFileBytes(handoff, Message("the first message"));
  ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
  const std::string withFirst = ReadFileBytes(archives / "COBWEB.ZV");
  size_t headerEnd = 0;
  for (int line = 0; line < 4; ++line) headerEnd = withFirst.find("\r\n", headerEnd) + 2;
  const std::string header = withFirst.substr(0, headerEnd);
  const std::string first = withFirst.substr(headerEnd);
  fs::remove(archives / "COBWEB.ZV");
  WriteFileBytes(handoff, Message("the second message"));
  ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
  const std::string second = ReadFileBytes(archives / "COBWEB.ZV").substr(headerEnd);

  const std::string archivePath = (archives / "COBWEB.ZV").string();
  const std::string journalPath = archivePath + "-journal";
  const std::string absent = "<none>";
  struct Case {
    const char* what;
    std::string before;     // the archive before the run; absent: none
    std::string oldText;    // what of it stays before the blocks
    size_t gatherLimit;     // a block longer than this is streamed
    bool attribute;         // the journal in the archive's attribute, else in a file
    // A dead run's journal that the run finds and acts on first: its file
    // and its attribute (empty: none).
    std::string deadFile = {};
    std::string deadAttribute = {};
  };
  const size_t gathered = 64 * 1024;
  const size_t streamed = 100;  // the block spills in its head
  std::vector<Case> cases;
  for (bool attribute : {true, false}) {
    for (size_t limit : {gathered, streamed}) {
      cases.push_back({"an archive ending in a Ctrl-Z", header + first + "\x1A", header + first, limit, attribute});
      cases.push_back({"an archive", header + first, header + first, limit, attribute});
      cases.push_back({"a new archive", absent, header, limit, attribute});
    }
    // A dead run left half its block (another message's) and its journal,
    // of either kind: the run undoes it first, and that must hold whatever
    // of the undo is lost.
    const std::string dead = JournalRecord(JournalFor(header + first, "", second));
    const std::string halfBlock = header + first + second.substr(0, second.size() / 2);
    cases.push_back({"a dead run's journal file", halfBlock, header + first, gathered, attribute, dead, ""});
    cases.push_back({"a dead run's journal attribute", halfBlock, header + first, gathered, attribute, "", dead});
  }
  int built[2] = {0, 0};
  int violations[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.gatherLimit == streamed ? ", streamed" : "") +
                 (c.attribute ? ", journal attribute" : ", journal file"));
    // The run of which the crash states are built.
    fs::remove(archivePath);
    fs::remove(journalPath);
    if (c.before != absent) WriteFileBytes(archivePath, c.before);
    if (!c.deadFile.empty()) WriteFileBytes(journalPath, c.deadFile);
    if (!c.deadAttribute.empty()) {
      const std::string& record = c.deadAttribute;
      ASSERT_EQ(setxattr(archivePath.c_str(), journalAttributeName, record.data(), record.size(), 0), 0);
    }
    WriteFileBytes(handoff, Message("the first message"));
    options.gatherLimit = c.gatherLimit;
    options.journalInAttribute = c.attribute;
    std::vector<HostChange> changes;
    {
      HostCallRecorder recorder;
      ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string(), options).code, 0);
      changes = ChangesOf(recorder.calls);
    }
    std::vector<HostChange> calls;
    for (const HostChange& change : changes)
      if (change.path == archivePath || change.path == journalPath || change.path == archives.string())
        calls.push_back(change);
    ASSERT_GE(calls.size(), 5u);


    for (size_t prefix = 0; prefix <= calls.size(); ++prefix) {
      // A call is on the disk for sure once a later call of the prefix
      // flushed its file (data) or the directory (names).
      std::vector<bool> durable(prefix, false);
      for (size_t i = 0; i < prefix; ++i) {
        if (calls[i].op != HostOp::Fsync) continue;
        for (size_t j = 0; j < i; ++j)
          if (Makes(calls[i], calls[j], archives.string())) durable[j] = true;
      }
      std::vector<size_t> open;  // the calls that may or may not have arrived
      for (size_t i = 0; i < prefix; ++i)
        if (!durable[i] && Ways(calls[i]) > 1) open.push_back(i);
      std::vector<int> way(prefix, 1);
      for (size_t i : open) way[i] = 0;
      for (;;) {
        DiskState disk;
        disk.named[archivePath] = c.before != absent;
        if (c.before != absent) disk.content[archivePath] = c.before;
        if (!c.deadFile.empty()) {
          disk.named[journalPath] = true;
          disk.content[journalPath] = c.deadFile;
        }
        if (!c.deadAttribute.empty()) disk.attribute[archivePath] = c.deadAttribute;
        for (size_t i = 0; i < prefix; ++i) Apply(disk, calls[i], way[i]);

        TempDir copy("zvcrash");
        fs::create_directory(copy.path / "ARCH");
        for (const auto& [path, named] : disk.named) {
          if (!named) continue;
          fs::path laid = copy.path / "ARCH" / fs::path(path).filename();
          WriteFileBytes(laid, disk.content[path]);
          if (disk.attribute.count(path) != 0) {
            const std::string& record = disk.attribute[path];
            ASSERT_EQ(setxattr(laid.c_str(), journalAttributeName, record.data(), record.size(), 0), 0);
          }
        }
        WriteFileBytes(copy.path / "HANDOFF.TXT", Message("the second message"));
        ProgramOutcome next = RunStowmailWith((copy.path / "HANDOFF.TXT").string(), (copy.path / "ARCH").string(), options);
        std::string after = ReadFileBytes(copy.path / "ARCH" / "COBWEB.ZV");
        // Once the run has made all its calls it has ended with 0: then its
        // block is there for good, whatever of the calls after its last
        // flush was lost.
        bool succeeded = prefix == calls.size();
        bool good = next.code == 0 &&
                    (after == c.oldText + first + second || (!succeeded && after == c.oldText + second)) &&
                    Entries(copy.path / "ARCH") == std::vector<std::string>{"COBWEB.ZV"} &&
                    JournalAttributeOf((copy.path / "ARCH" / "COBWEB.ZV").string()).empty();
        ++built[c.attribute];
        if (!good) {
          ++violations[c.attribute];
          ADD_FAILURE() << "after " << prefix << " of " << calls.size() << " calls: the next run ended with "
                        << next.code << ", the archive has " << after.size() << " bytes";
        }
        // The next combination of the open calls' ways.
        size_t k = 0;
        for (; k < open.size(); ++k) {
          if (++way[open[k]] < Ways(calls[open[k]])) break;
          way[open[k]] = 0;
        }
        if (k == open.size()) break;
        if (open.empty()) break;
      }
    }
  }
  RecordProperty("crash_states", built[0] + built[1]);
  std::printf("[ CRASH    ] STOWMAIL append, journal attribute: %d crash states built, %d violations\n", built[1],
              violations[1]);
  std::printf("[ CRASH    ] STOWMAIL append, journal file: %d crash states built, %d violations\n", built[0],
              violations[0]);
  EXPECT_EQ(violations[0] + violations[1], 0);
}

}  // namespace
