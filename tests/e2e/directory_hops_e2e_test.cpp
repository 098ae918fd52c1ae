// Directories on the way to a name, in a directory that others may write (a
// group one, 2775, and a sticky one, 1777): the victim's own link there
// leads through a directory, and another user puts a link of theirs in that
// directory's place. ZVCONV (the victim's ZV2.CFG -> sub/ZV2.CFG) must not
// replace the victim's private list the other's link points to, nor may
// ZVCONFIG's save (it writes ZV2.NEW beside the link instead), STOWMAIL
// (COBWEB.ZV -> box/COBWEB.ZV, or the archive directory named through box)
// must not append the victim's message to the other's file. Without the
// swap the victim's own links are followed as before. Real programs, run as
// the victim; needs root for the users.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "conkit/kit.h"
#include "tests/support/dos_text.h"
#include "tests/support/editor_test_support.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_console.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

const std::string legacyRecord(62, '\x05');
const std::string othersBytes = "the other user's file\r\n";

class DirectoryHops : public VictimAndOther {
 protected:
  DirectoryHops() : VictimAndOther("zvhops") {}

  Outcome RunAsVictim(const std::string& program, std::vector<std::string> args, const fs::path& directory) {
    bool timedOut = false;
    Outcome outcome = RunProgramAsVictim(program, std::move(args), directory, timedOut);
    EXPECT_FALSE(timedOut);
    return outcome;
  }

  // A directory of the given owner and mode under the test's own.
  fs::path OwnedDirectory(const std::string& name, const TestUser& owner, mode_t mode) {
    fs::path dir = temp.path / name;
    fs::create_directory(dir);
    EXPECT_EQ(chown(dir.c_str(), owner.uid, owner.gid), 0);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    return dir;
  }

  // The other user's link under name in dir, to target; in a group
  // directory the victim's directory of that name is renamed away first,
  // in a sticky one the victim had none there.
  bool SwapInOthersLink(const fs::path& dir, const std::string& name, const fs::path& target) {
    return AsUser(other, [&] {
      if (fs::exists(dir / name) && rename((dir / name).c_str(), (dir / (name + ".old")).c_str()) != 0) return false;
      return symlink(target.c_str(), (dir / name).c_str()) == 0;
    });
  }
};

struct HopCase {
  mode_t mode;
  bool swapped;
};

const HopCase hopCases[] = {{02775, true}, {01777, true}, {02775, false}, {01777, false}};

std::string Trace(const HopCase& c) {
  return std::string(c.mode == 01777 ? "sticky" : "group") + (c.swapped ? ", swapped" : ", not swapped");
}

TEST_F(DirectoryHops, ZvconvNeverReplacesAListThroughAnotherUsersDirectoryLink) {
  for (const HopCase& c : hopCases) {
    SCOPED_TRACE(Trace(c));
    fs::path dir = SharedDir(c.mode);
    fs::path privateDir = OwnedDirectory("private", victim, 0700);
    const std::string privateList(110, '\x07');
    ASSERT_TRUE(AsUser(victim, [&] {
      WriteFileBytes(privateDir / "ZV2.CFG", privateList);
      WriteFileBytes(dir / "ZV.CFG", legacyRecord);
      // In the sticky directory sub is the victim's only while nobody
      // swaps: there another user can only take a free name.
      if (c.mode != 01777 || !c.swapped) {
        if (mkdir((dir / "sub").c_str(), 0755) != 0) return false;
        WriteFileBytes(dir / "sub" / "ZV2.CFG", std::string(110, '\x02'));
      }
      return chmod((privateDir / "ZV2.CFG").c_str(), 0600) == 0 && symlink("sub/ZV2.CFG", (dir / "ZV2.CFG").c_str()) == 0;
    }));
    if (c.swapped) {
      ASSERT_TRUE(SwapInOthersLink(dir, "sub", privateDir));
    }

    Outcome run = RunAsVictim("zvconv", {}, dir);
    EXPECT_EQ(ReadFileBytes(privateDir / "ZV2.CFG"), privateList);
    if (c.swapped) {
      EXPECT_EQ(run.Code(), 5) << run.err;
      EXPECT_NE(run.err.find("is a link of another user's"), std::string::npos) << run.err;
    } else {
      // The victim's own link and directory: converted through them.
      EXPECT_EQ(run.Code(), 0) << run.err;
      EXPECT_EQ(fs::file_size(dir / "sub" / "ZV2.CFG"), 110u);
      EXPECT_NE(ReadFileBytes(dir / "sub" / "ZV2.CFG"), std::string(110, '\x02'));
      EXPECT_TRUE(fs::is_symlink(dir / "ZV2.CFG"));
    }
    fs::remove_all(privateDir);
  }
}

// ZVCONFIG's save (in a child process as the victim): the list behind the
// swapped directory counts as not there, and the save writes ZV2.NEW
// beside the link instead (F10, then W).
TEST_F(DirectoryHops, ZvconfigNeverSavesThroughAnotherUsersDirectoryLink) {
  for (mode_t mode : {mode_t(02775), mode_t(01777)}) {
    SCOPED_TRACE(mode == 01777 ? "sticky" : "group");
    fs::path dir = SharedDir(mode);
    fs::path privateDir = OwnedDirectory("private", victim, 0700);
    const std::string privateList(110, '\x07');
    ASSERT_TRUE(AsUser(victim, [&] {
      WriteFileBytes(privateDir / "ZV2.CFG", privateList);
      if (mode != 01777 && mkdir((dir / "sub").c_str(), 0755) != 0) return false;
      return symlink("sub/ZV2.CFG", (dir / "ZV2.CFG").c_str()) == 0;
    }));
    ASSERT_TRUE(SwapInOthersLink(dir, "sub", privateDir));
    int code = RunAsUser(victim, [&] {
      if (std::freopen("/dev/null", "w", stderr) == nullptr) return 98;
      TestConsole& console = UseTestConsole();
      PressKeyCodes(console, {KeyF10, 'w'});
      testing::internal::CaptureStdout();
      EditorRun run = RunEditorWith(dir.string());
      testing::internal::GetCapturedStdout();
      return run.stop == EditorStop::Ended ? run.exitCode : 99;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFileBytes(privateDir / "ZV2.CFG"), privateList);
    EXPECT_EQ(fs::file_size(dir / "ZV2.NEW"), 110u);
    EXPECT_TRUE(fs::is_symlink(dir / "ZV2.CFG"));
    fs::remove_all(privateDir);
  }
}

TEST_F(DirectoryHops, StowmailNeverAppendsThroughAnotherUsersDirectoryLink) {
  const std::string handoffText = CrLf(CobwebHandoffHead("1")) + CrLf({"the victim's private message"});
  // The archive named by the victim's link into box, and the archive
  // directory itself named through box.
  for (bool throughArgument : {false, true}) {
    for (const HopCase& c : hopCases) {
      SCOPED_TRACE(Trace(c) + (throughArgument ? ", box named as the directory" : ", COBWEB.ZV -> box/COBWEB.ZV"));
      fs::path dir = SharedDir(c.mode);
      fs::path victimsOwn = OwnedDirectory("victims", victim, 0700);
      fs::path theirs = OwnedDirectory("theirs", other, 0777);
      ASSERT_TRUE(AsUser(other, [&] {
        WriteFileBytes(theirs / "COBWEB.ZV", othersBytes);
        return chmod((theirs / "COBWEB.ZV").c_str(), 0666) == 0;
      }));
      ASSERT_TRUE(AsUser(victim, [&] {
        WriteFileBytes(victimsOwn / "handoff.txt", handoffText);
        if (c.mode != 01777 || !c.swapped) {
          if (mkdir((dir / "box").c_str(), 0755) != 0) return false;
          WriteFileBytes(dir / "box" / "COBWEB.ZV", "the victim's archive\r\n");
        }
        return throughArgument || symlink("box/COBWEB.ZV", (dir / "COBWEB.ZV").c_str()) == 0;
      }));
      if (c.swapped) {
        ASSERT_TRUE(SwapInOthersLink(dir, "box", theirs));
      }

      fs::path archives = throughArgument ? dir / "box" : dir;
      Outcome run = RunAsVictim("stowmail", {(victimsOwn / "handoff.txt").string(), archives.string()}, victimsOwn);
      EXPECT_EQ(ReadFileBytes(theirs / "COBWEB.ZV"), othersBytes);
      if (c.swapped) {
        EXPECT_EQ(run.Code(), 5) << run.err;
        EXPECT_NE(run.err.find("is a link of another user's"), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.Code(), 0) << run.err;
        EXPECT_NE(ReadFileBytes(dir / "box" / "COBWEB.ZV").find("the victim's private message"), std::string::npos);
      }
      fs::remove_all(victimsOwn);
      fs::remove_all(theirs);
    }
  }
}

// The user's own links on the way are followed as before: the archive
// directory named through the victim's link in the shared directory, and a
// link into it from the victim's link as the archive.
TEST_F(DirectoryHops, TheUsersOwnDirectoryLinksAreFollowed) {
  const std::string handoffText = CrLf(CobwebHandoffHead("1")) + CrLf({"through the victim's own links"});
  for (mode_t mode : {mode_t(02775), mode_t(01777)}) {
    SCOPED_TRACE(mode == 01777 ? "sticky" : "group");
    fs::path dir = SharedDir(mode);
    fs::path victimsOwn = OwnedDirectory("victims", victim, 0700);
    ASSERT_TRUE(AsUser(victim, [&] {
      WriteFileBytes(victimsOwn / "handoff.txt", handoffText);
      if (mkdir((victimsOwn / "box").c_str(), 0700) != 0) return false;
      WriteFileBytes(victimsOwn / "box" / "COBWEB.ZV", "the victim's archive\r\n");
      return symlink((victimsOwn / "box").c_str(), (dir / "box").c_str()) == 0 &&
             symlink("box/COBWEB.ZV", (dir / "COBWEB.ZV").c_str()) == 0;
    }));
    for (const fs::path& archives : {dir / "box", dir}) {
      Outcome run = RunAsVictim("stowmail", {(victimsOwn / "handoff.txt").string(), archives.string()}, victimsOwn);
      EXPECT_EQ(run.Code(), 0) << run.err;
    }
    std::string archive = ReadFileBytes(victimsOwn / "box" / "COBWEB.ZV");
    size_t first = archive.find("through the victim's own links");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(archive.find("through the victim's own links", first + 1), std::string::npos);
    fs::remove_all(victimsOwn);
  }
}

}  // namespace
