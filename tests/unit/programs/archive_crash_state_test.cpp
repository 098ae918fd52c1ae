// What a crash or a power loss can leave of one STOWMAIL run, and what the
// next run makes of it. The file system changes of a clean run are recorded
// through the fault seam; every state the disk could hold after a crash is
// built from them: each prefix of the calls, and of the calls after the last
// flush of their file (or, for names, of the directory) every subset, each
// write whole, torn in half or as zeros. Each state is laid down in a fresh
// directory (new inode numbers, as after a copy), the next run archives
// another message there, and the archive must then be the old one or the old
// one and the whole block, with that run's block after it, and nothing else
// left in the directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>

#include "doshost/calls/call_recorder.h"
#include "doshost/calls/fault_seam.h"
#include "doshost/files/locked_append.h"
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
// file or a directory) or Unlink.
struct HostChange {
  HostOp op;
  std::string path;
  off_t offset = 0;
  std::string bytes;
  off_t length = 0;
};

// The changes among the recorded calls. Which file a descriptor stands for
// follows from the opens before it (the run opens by absolute path, or
// relative to a directory it opened).
std::vector<HostChange> ChangesOf(const std::vector<HostCallRecord>& calls) {
  std::map<int, std::string> paths;
  auto pathOf = [&](int dirFd, const std::string& name) {
    if (name.empty()) return paths[dirFd];
    if (name[0] == '/') return name;
    if (dirFd == AT_FDCWD) return fs::absolute(name).string();
    return paths[dirFd] + "/" + name;
  };
  std::vector<HostChange> changes;
  for (const HostCallRecord& call : calls) {
    HostChange change{call.op, "", call.offset, call.data, call.offset};
    // To the disk a pwrite is a write, and fdatasync a flush of the file.
    if (call.op == HostOp::Pwrite) change.op = HostOp::Write;
    if (call.op == HostOp::Fdatasync) change.op = HostOp::Fsync;
    switch (change.op) {
      case HostOp::Open:
        paths[call.result] = fs::path(pathOf(call.fd, call.name)).lexically_normal().string();
        // Only a file made here changes the directory.
        if ((call.flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) continue;
        change.path = paths[call.result];
        break;
      case HostOp::Close:
        paths.erase(call.fd);
        continue;
      case HostOp::Unlink:
        change.path = pathOf(call.fd, call.name);
        break;
      case HostOp::Write:
      case HostOp::Truncate:
      case HostOp::Fsync:
        change.path = paths[call.fd];
        break;
      default:
        continue;
    }
    changes.push_back(change);
  }
  return changes;
}

// The disk as the crash left it: the content of every file, and which
// names the directory holds.
struct DiskState {
  std::map<std::string, std::string> content;
  std::map<std::string, bool> named;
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

class ArchiveCrashStates : public testing::Test {
 protected:
  Sandbox box{"ARCH"};
  const fs::path& archives = box.work;
  const fs::path& handoff = box.handoff;
  void TearDown() override {
    appendGatherLimit = 64 * 1024;
    ResetHostFaults();
  }
};

TEST_F(ArchiveCrashStates, TheNextRunFindsTheOldArchiveOrTheWholeBlock) {
  // The blocks a clean run writes, and the header of a new archive.
  WriteFileBytes(handoff, Message("the first message"));
  ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string()).code, 0);
  const std::string withFirst = ReadFileBytes(archives / "COBWEB.ZV");
  size_t headerEnd = 0;
  for (int line = 0; line < 4; ++line) headerEnd = withFirst.find("\r\n", headerEnd) + 2;
  const std::string header = withFirst.substr(0, headerEnd);
  const std::string first = withFirst.substr(headerEnd);
  fs::remove(archives / "COBWEB.ZV");
  WriteFileBytes(handoff, Message("the second message"));
  ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string()).code, 0);
  const std::string second = ReadFileBytes(archives / "COBWEB.ZV").substr(headerEnd);

  const std::string archivePath = (archives / "COBWEB.ZV").string();
  const std::string journalPath = archivePath + "-journal";
  const std::string absent = "<none>";
  struct Case {
    const char* what;
    std::string before;     // the archive before the run; absent: none
    std::string oldText;    // what of it stays before the blocks
    size_t gatherLimit;     // a block longer than this is streamed
  };
  const size_t gathered = 64 * 1024;
  const size_t streamed = 100;  // the block spills in its head
  const Case cases[] = {
      {"an archive ending in a Ctrl-Z", header + first + "\x1A", header + first, gathered},
      {"an archive", header + first, header + first, gathered},
      {"a new archive", absent, header, gathered},
      {"an archive ending in a Ctrl-Z, streamed", header + first + "\x1A", header + first, streamed},
      {"an archive, streamed", header + first, header + first, streamed},
      {"a new archive, streamed", absent, header, streamed},
  };
  int built = 0;
  int violations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The run of which the crash states are built.
    fs::remove(archivePath);
    if (c.before != absent) WriteFileBytes(archivePath, c.before);
    WriteFileBytes(handoff, Message("the first message"));
    appendGatherLimit = c.gatherLimit;
    std::vector<HostChange> changes;
    {
      HostCallRecorder recorder;
      ASSERT_EQ(RunStowmailWith(handoff.string(), archives.string()).code, 0);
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
        bool directory = calls[i].path == archives.string();
        for (size_t j = 0; j < i; ++j) {
          bool nameCall = calls[j].op == HostOp::Open || calls[j].op == HostOp::Unlink;
          if (directory ? nameCall : !nameCall && calls[j].path == calls[i].path) durable[j] = true;
        }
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
        for (size_t i = 0; i < prefix; ++i) Apply(disk, calls[i], way[i]);

        TempDir copy("zvcrash");
        fs::create_directory(copy.path / "ARCH");
        for (const auto& [path, named] : disk.named)
          if (named) WriteFileBytes(copy.path / "ARCH" / fs::path(path).filename(), disk.content[path]);
        WriteFileBytes(copy.path / "HANDOFF.TXT", Message("the second message"));
        ProgramOutcome next = RunStowmailWith((copy.path / "HANDOFF.TXT").string(), (copy.path / "ARCH").string());
        std::string after = ReadFileBytes(copy.path / "ARCH" / "COBWEB.ZV");
        // Once the run has made all its calls it has ended with 0: then its
        // block is there for good, whatever of the calls after its last
        // flush was lost.
        bool succeeded = prefix == calls.size();
        bool good = next.code == 0 &&
                    (after == c.oldText + first + second || (!succeeded && after == c.oldText + second)) &&
                    Entries(copy.path / "ARCH") == std::vector<std::string>{"COBWEB.ZV"};
        ++built;
        if (!good) {
          ++violations;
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
  RecordProperty("crash_states", built);
  std::printf("[ CRASH    ] STOWMAIL append: %d crash states built, %d violations\n", built, violations);
  EXPECT_EQ(violations, 0);
}

}  // namespace
