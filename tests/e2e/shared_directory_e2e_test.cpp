// An archive directory that other users may write to: a sticky one (1777)
// and a group one (2775). Another user plants files under the journal's or
// the archive's name; the real stowmail, run by the archive's owner, must
// leave the archive whole and end within seconds. Run as root: the test
// users are made with useradd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/archive_journals.h"
#include "tests/support/dos_text.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"
#include "doshost/files/append_journal.h"
#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace {

// A guard against a hang only; a run takes milliseconds.
constexpr int hangGuardSeconds = 30;

std::string Message(const std::string& firstLine) {
  return CrLf(CobwebHandoffHead("2")) + CrLf({firstLine, "the second line"});
}

class SharedDirectory : public VictimAndOther {
 protected:
  SharedDirectory() : VictimAndOther("zvshared") {}

  void SetUp() override {
    VictimAndOther::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    handoff = temp.path / "handoff.txt";
    WriteFileBytes(handoff, Message("a message"));
    fs::permissions(handoff, fs::perms(0644));
  }

  Outcome RunAsVictim(const fs::path& archives, bool& timedOut) {
    Launch launch = ProgramLaunch("stowmail", {handoff.string(), archives.string()}, {"BIOS_ICA=D2"});
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid, SharedTestGroupId()};
    launch.keepStandardError = true;
    return FinishProgramWithin(StartProgram(launch), hangGuardSeconds, timedOut);
  }

  fs::path handoff;
};

bool IsReport(const std::string& out, int code) {
  char start[32];
  std::snprintf(start, sizeof start, "Runtime error %03d at ", code);
  return out.rfind(start, 0) == 0 && out.find('\n') == out.size() - 1;
}

TEST_F(SharedDirectory, WhatOthersPlantAsTheJournalNeverCutsTheArchive) {
  struct Plant {
    const char* what;
    bool runGoesOn;  // the name is free again for the run's own journal
    std::function<bool(const fs::path& journal, const std::string& archive)> plant;
  };
  const Plant plants[] = {
      {"another user's journal that cuts to 30 bytes", false,
       [&](const fs::path& journal, const std::string& archive) {
         return AsUser(other, [&] {
           int fd = -1;
           return !WriteAppendJournal(journal.string(), JournalFor(archive.substr(0, 30), "", std::string(100000, 'x')),
                                      fd, Here::current())
                       .Failed();
         });
       }},
      {"a FIFO", false,
       [&](const fs::path& journal, const std::string&) {
         return AsUser(other, [&] { return mkfifo(journal.c_str(), 0666) == 0; });
       }},
      {"a link to the archive", false,
       [&](const fs::path& journal, const std::string&) {
         std::string target = journal.string().substr(0, journal.string().size() - 8);
         return AsUser(other, [&] { return symlink(target.c_str(), journal.c_str()) == 0; });
       }},
      {"a directory", false,
       [&](const fs::path& journal, const std::string&) {
         return AsUser(other, [&] { return mkdir(journal.c_str(), 0777) == 0; });
       }},
      {"a huge file", false,
       [&](const fs::path& journal, const std::string&) {
         return AsUser(other, [&] {
           WriteFileBytes(journal, std::string(1 << 20, 'J'));
           return fs::file_size(journal) == (1u << 20);
         });
       }},
      // The user's own journal of a run killed long ago, kept and put back
      // after two more blocks: it speaks of an archive that moved on.
      {"a replayed journal of one's own", true,
       [&](const fs::path& journal, const std::string& archive) {
         size_t headerEnd = 0;
         for (int line = 0; line < 4; ++line) headerEnd = archive.find("\r\n", headerEnd) + 2;
         size_t blockLength = (archive.size() - headerEnd) / 3;  // the header and three blocks are there
         std::string early = archive.substr(0, archive.size() - 2 * blockLength);
         int fd = -1;
         if (WriteAppendJournal(journal.string(), JournalFor(early, "", std::string(blockLength, 'k')), fd,
                                Here::current())
                 .Failed())
           return false;
         close(fd);
         return chown(journal.c_str(), victim.uid, victim.gid) == 0;
       }},
  };
  for (mode_t mode : {mode_t(01777), mode_t(02775)}) {
    for (const Plant& p : plants) {
      SCOPED_TRACE(std::string(p.what) + (mode == 01777 ? " in a sticky directory" : " in a group directory"));
      fs::path archives = SharedDir(mode);
      fs::path archive = archives / "COBWEB.ZV";
      fs::path journal = archives / "COBWEB.ZV-journal";
      bool timedOut = false;
      for (int run = 0; run < 3; ++run) ASSERT_EQ(RunAsVictim(archives, timedOut).Code(), 0);
      ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
      const std::string before = ReadFileBytes(archive);
      ASSERT_TRUE(p.plant(journal, before));

      Outcome outcome = RunAsVictim(archives, timedOut);
      EXPECT_FALSE(timedOut);
      std::string after = ReadFileBytes(archive);
      // The plant is named in one line; a run that cannot go on says why in one more.
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), p.runGoesOn ? 1 : 2) << outcome.err;
      if (!p.runGoesOn) {
        EXPECT_TRUE(outcome.err.ends_with("\nstowmail: " + archive.string() +
                                          " cannot be appended to while something else holds its journal's "
                                          "name; nothing was archived; check the permissions of the "
                                          "files and of the archive directory\n"))
            << outcome.err;
      }
      if (p.runGoesOn) {
        EXPECT_EQ(outcome.Code(), 0) << outcome.out;
        EXPECT_TRUE(after.rfind(before, 0) == 0) << "the archive lost bytes: " << after.size();
        EXPECT_GT(after.size(), before.size());
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
      } else {
        EXPECT_EQ(outcome.Code(), 5);
        EXPECT_TRUE(IsReport(outcome.out, 5)) << outcome.out;
        EXPECT_TRUE(after == before) << after.size() << " bytes, not " << before.size();
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));  // left alone
      }
    }
  }
}

TEST_F(SharedDirectory, APlantedArchiveNameIsRefusedWith5) {
  struct Name {
    const char* what;
    mode_t directoryMode;  // 0: the victim's own directory
    std::function<bool(const fs::path& archive, const fs::path& victimFile)> plant;
  };
  const Name names[] = {
      {"a dangling link in one's own directory", 0,
       [&](const fs::path& archive, const fs::path&) {
         return AsUser(victim, [&] { return symlink("NOWHERE.ZV", archive.c_str()) == 0; });
       }},
      {"another user's link to one's own file", 01777,
       [&](const fs::path& archive, const fs::path& victimFile) {
         return AsUser(other, [&] { return symlink(victimFile.c_str(), archive.c_str()) == 0; });
       }},
      {"a FIFO of mode 666", 01777,
       [&](const fs::path& archive, const fs::path&) {
         return AsUser(other, [&] { return mkfifo(archive.c_str(), 0666) == 0 && chmod(archive.c_str(), 0666) == 0; });
       }},
      {"a FIFO in a group directory", 02775,
       [&](const fs::path& archive, const fs::path&) {
         return AsUser(other, [&] { return mkfifo(archive.c_str(), 0666) == 0; });
       }},
  };
  fs::path own = temp.path / "own";
  fs::create_directory(own);
  ASSERT_EQ(chown(own.c_str(), victim.uid, victim.gid), 0);
  fs::path victimFile = own / "NOTES.TXT";
  WriteFileBytes(victimFile, "the victim's notes\r\n");
  ASSERT_EQ(chown(victimFile.c_str(), victim.uid, victim.gid), 0);
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    fs::path archives = n.directoryMode == 0 ? own : SharedDir(n.directoryMode);
    fs::path archive = archives / "COBWEB.ZV";
    fs::remove(archive);
    ASSERT_TRUE(n.plant(archive, victimFile));
    // Somebody may be reading a FIFO: nothing may arrive.
    int reader = fs::is_fifo(fs::symlink_status(archive)) ? open(archive.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    bool timedOut = false;
    Outcome outcome = RunAsVictim(archives, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(outcome.Code(), 5);
    EXPECT_TRUE(IsReport(outcome.out, 5)) << outcome.out;
    EXPECT_EQ(ReadFileBytes(victimFile), "the victim's notes\r\n");
    EXPECT_FALSE(fs::exists(own / "NOWHERE.ZV"));
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(archives / "COBWEB.ZV-journal")));
  }
}

// An archive the user may write in a directory the user may not: the
// journal in the archive's attribute needs nothing of the directory; where
// attributes are refused (forced here through the fault seam at the first
// attribute call) the journal file cannot be made, and the run ends with 5
// before the archive changes.
TEST_F(SharedDirectory, AnArchiveInADirectoryTheUserCannotWriteTo) {
  fs::path archives = temp.path / "closed";
  fs::create_directory(archives);
  const std::string before = "OLD\r\n";
  ASSERT_EQ(chmod(archives.c_str(), 0755), 0);
  struct Case {
    const char* what;
    const char* fault;
    int code;
    bool appended;
  };
  const Case cases[] = {
      {"journal in the attribute", "", 0, true},
      {"attributes refused: a journal file", "DOSHOST_FAULT=getxattr:1:95", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(archives / "COBWEB.ZV", before);
    ASSERT_EQ(chown((archives / "COBWEB.ZV").c_str(), victim.uid, victim.gid), 0);
    std::vector<std::string> environment = {"BIOS_ICA=D2"};
    if (*c.fault != '\0') environment.push_back(c.fault);
    Launch launch = ProgramLaunch("stowmail", {handoff.string(), archives.string()}, environment);
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid};
    bool timedOut = false;
    Outcome outcome = FinishProgramWithin(StartProgram(launch), hangGuardSeconds, timedOut);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(outcome.Code(), c.code) << outcome.out;
    std::string after = ReadFileBytes(archives / "COBWEB.ZV");
    if (c.appended) {
      EXPECT_GT(after.size(), before.size());
      EXPECT_EQ(after.substr(0, before.size()), before);
    } else {
      EXPECT_TRUE(IsReport(outcome.out, 5)) << outcome.out;
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(Entries(archives), std::vector<std::string>{"COBWEB.ZV"});
    char value[256];
    EXPECT_LT(getxattr((archives / "COBWEB.ZV").c_str(), journalAttributeName, value, sizeof value), 0);
  }
}

}  // namespace
