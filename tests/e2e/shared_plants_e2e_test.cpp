// Names another user plants in a directory that others may write, a sticky
// one (1777) and a group's (2775), where the kernel's protected_* settings
// may be 0: a link to the victim's private file, a regular file of their
// own, a FIFO, a link to /dev/zero, a directory; under ZV2.CFG (ZVCONV's
// output), ZV.CFG (its input), the archive (STOWMAIL's output), the hand-off
// (its input) and a free backup name (ZVCONFIG's ZV2.NEW). The victim's runs
// are real: the programs as an unprivileged user, ZVCONFIG in a child
// process under the victim's ids. Nothing may be read or written through a
// plant, every run ends (a generous kill deadline guards against a hang,
// it measures nothing), and a refusal says in words what it found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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


enum class Plant { LinkToVictimsFile, OthersFile, Fifo, LinkToDevZero, Directory };
enum class Name { Zv2Cfg, ZvCfg, Archive, Handoff, FreeBackupName };

const char* PlantWords(Plant plant) {
  switch (plant) {
    case Plant::LinkToVictimsFile: return "a link to the victim's file";
    case Plant::OthersFile: return "another user's file";
    case Plant::Fifo: return "a FIFO";
    case Plant::LinkToDevZero: return "a link to /dev/zero";
    case Plant::Directory: return "a directory";
  }
  return "?";
}

// What a refusal of the plant under the name says it found.
const char* FoundWords(Name name, Plant plant) {
  // A hand-off is judged by its owner first: a FIFO may be one.
  if (name == Name::Handoff && plant == Plant::Fifo) return "belongs to another user";
  switch (plant) {
    case Plant::LinkToVictimsFile:
    case Plant::LinkToDevZero: return "is a link of another user's";
    case Plant::OthersFile: return "belongs to another user";
    case Plant::Fifo: return "is a FIFO";
    case Plant::Directory: return "is a directory";
  }
  return "?";
}

const char* PlantedName(Name name) {
  switch (name) {
    case Name::Zv2Cfg: return "ZV2.CFG";
    case Name::ZvCfg: return "ZV.CFG";
    case Name::Archive: return "COBWEB.ZV";
    case Name::Handoff: return "HANDOFF.TXT";
    case Name::FreeBackupName: return "ZV2.NEW";
  }
  return "?";
}

const std::string legacyRecord(62, '\x05');

std::string Handoff() { return CrLf(CobwebHandoffHead("1")) + CrLf({"a line of the message"}); }

// What another user's file under the name holds: something the program
// would take as it is.
std::string OthersBytes(Name name) {
  switch (name) {
    case Name::Zv2Cfg: return std::string(110, '\x01');
    case Name::ZvCfg: return legacyRecord;
    case Name::Archive: return CrLf({"their archive"});
    case Name::Handoff: return Handoff();
    case Name::FreeBackupName: return "their list";
  }
  return "";
}

// The exit code of the victim's run.
int ExpectedCode(Name name, Plant plant, mode_t mode) {
  bool sticky = mode == 01777;
  if (plant != Plant::OthersFile && plant != Plant::Fifo) return name == Name::FreeBackupName ? 0 : 5;
  switch (name) {
    case Name::Zv2Cfg:
    case Name::Archive:
      // Another user's file is written only in a group directory, where the
      // list is replaced by name and the archive is a shared one.
      return plant == Plant::OthersFile && !sticky ? 0 : 5;
    case Name::ZvCfg: return plant == Plant::OthersFile ? 0 : 5;
    // Another user's hand-off, a file or a FIFO, would be archived as the
    // victim's own message.
    case Name::Handoff: return 5;
    case Name::FreeBackupName: return 0;
  }
  return -1;
}

struct VictimRun {
  int code = -1;
  bool timedOut = false;
  std::string err;
};

class SharedPlants : public VictimAndPrivateFile {
 protected:
  SharedPlants() : VictimAndPrivateFile("zvplants") {}

  VictimRun RunAsVictim(const std::string& program, std::vector<std::string> args, const fs::path& directory) {
    VictimRun run;
    Outcome outcome = RunProgramAsVictim(program, std::move(args), directory, run.timedOut);
    run.code = outcome.Code();
    run.err = outcome.err;
    return run;
  }

  // ZVCONFIG in a child process as the victim, on a list it may not write:
  // F10 asks to write ZV2.NEW instead, and W does.
  VictimRun EditAsVictim(const fs::path& dir) {
    VictimRun run;
    run.code = RunAsUser(victim, [&] {
      TestConsole& console = UseTestConsole();
      PressKeyCodes(console, {KeyF10, 'w'});
      testing::internal::CaptureStdout();
      EditorRun edited = RunEditorWith(dir.string());
      testing::internal::GetCapturedStdout();
      return edited.stop == EditorStop::Ended ? edited.exitCode : 99;
    });
    return run;
  }

  bool PlantAs(Plant plant, Name name, const fs::path& path) {
    return AsUser(other, [&] {
      switch (plant) {
        case Plant::LinkToVictimsFile: return symlink(privateFile.c_str(), path.c_str()) == 0;
        case Plant::OthersFile:
          WriteFileBytes(path, OthersBytes(name));
          return chmod(path.c_str(), 0666) == 0;
        case Plant::Fifo: return mkfifo(path.c_str(), 0666) == 0 && chmod(path.c_str(), 0666) == 0;
        case Plant::LinkToDevZero: return symlink("/dev/zero", path.c_str()) == 0;
        case Plant::Directory: return mkdir(path.c_str(), 0777) == 0;
      }
      return false;
    });
  }
};

// What the test holds of a plant to see afterwards whether anything went
// through it: the file's bytes through a descriptor of its own, a FIFO's
// both ends with bytes waiting in it.
struct PlantWatch {
  int fd = -1;
  std::string bytes;
  ~PlantWatch() {
    if (fd >= 0) close(fd);
  }
};

constexpr char fifoBytes[] = "bytes waiting in the FIFO";

void Watch(Plant plant, Name name, const fs::path& path, PlantWatch& watch) {
  if (plant == Plant::OthersFile) {
    watch.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    watch.bytes = OthersBytes(name);
  }
  // A FIFO the hand-off may read is left without a writer: it is empty.
  if (plant == Plant::Fifo && name != Name::Handoff) {
    watch.fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    watch.bytes = fifoBytes;
    if (write(watch.fd, fifoBytes, std::strlen(fifoBytes)) != static_cast<ssize_t>(std::strlen(fifoBytes)))
      ADD_FAILURE() << "the FIFO took no bytes";
  }
}

// The plant as it was: nothing written into it or read out of it. The
// first thing found otherwise, or empty.
std::string WhatWentThrough(Plant plant, const fs::path& path, PlantWatch& watch, bool replacedByName) {
  struct stat st {};
  bool there = lstat(path.c_str(), &st) == 0;
  switch (plant) {
    case Plant::LinkToVictimsFile:
    case Plant::LinkToDevZero:
      if (!there || !S_ISLNK(st.st_mode)) return "the link is gone";
      return "";
    case Plant::OthersFile: {
      std::string now(watch.bytes.size() + 64, '\0');
      ssize_t got = pread(watch.fd, now.data(), now.size(), 0);
      now.resize(got < 0 ? 0 : static_cast<size_t>(got));
      if (now != watch.bytes) return "the other user's file was written: " + now;
      struct stat held {};
      if (fstat(watch.fd, &held) != 0) return "the held file cannot be looked at";
      if (!replacedByName && (!there || st.st_ino != held.st_ino)) return "the name was replaced";
      return "";
    }
    case Plant::Fifo: {
      if (!there || !S_ISFIFO(st.st_mode)) return "the FIFO is gone";
      if (watch.fd < 0) return "";
      char buffer[256];
      ssize_t got = read(watch.fd, buffer, sizeof buffer);
      std::string now(buffer, got < 0 ? 0 : static_cast<size_t>(got));
      if (now != watch.bytes) return "bytes went into or out of the FIFO: " + now;
      return "";
    }
    case Plant::Directory:
      if (!there || !S_ISDIR(st.st_mode) || !fs::is_empty(path)) return "the directory changed";
      return "";
  }
  return "?";
}

TEST_F(SharedPlants, NothingGoesThroughAPlantAndEveryRunEnds) {
  const Plant plants[] = {Plant::LinkToVictimsFile, Plant::OthersFile, Plant::Fifo, Plant::LinkToDevZero,
                          Plant::Directory};
  const Name names[] = {Name::Zv2Cfg, Name::ZvCfg, Name::Archive, Name::Handoff, Name::FreeBackupName};
  int cases = 0, refused = 0, broken = 0;
  for (mode_t mode : {mode_t(01777), mode_t(02775)}) {
    for (Name name : names) {
      for (Plant plant : plants) {
        SCOPED_TRACE(std::string(PlantWords(plant)) + " as " + PlantedName(name) +
                     (mode == 01777 ? " in a sticky directory" : " in a group directory"));
        ++cases;
        fs::path dir = SharedDir(mode);
        fs::path planted = dir / PlantedName(name);
        fs::path victimArchives = own / "ARCH";
        fs::remove_all(victimArchives);
        // What the victim brings to the run, the private file afresh.
        ASSERT_TRUE(AsUser(victim, [&] {
          WriteFileBytes(privateFile, privateBytes);
          if (name == Name::Zv2Cfg) WriteFileBytes(dir / "ZV.CFG", legacyRecord + legacyRecord);
          if (name == Name::Archive) WriteFileBytes(own / "HANDOFF.TXT", Handoff());
          if (name == Name::Handoff) fs::create_directory(victimArchives);
          if (name == Name::FreeBackupName) {
            // A list the victim may not write: ZVCONFIG starts a new one and
            // asks at the save to write it beside.
            WriteFileBytes(dir / "ZV2.CFG", std::string(110, '\x02'));
            return chmod((dir / "ZV2.CFG").c_str(), 0444) == 0;
          }
          return true;
        }));
        ASSERT_TRUE(PlantAs(plant, name, planted));
        PlantWatch watch;
        Watch(plant, name, planted, watch);

        VictimRun run;
        switch (name) {
          case Name::Zv2Cfg:
          case Name::ZvCfg: run = RunAsVictim("zvconv", {}, dir); break;
          case Name::Archive: run = RunAsVictim("stowmail", {(own / "HANDOFF.TXT").string(), dir.string()}, own); break;
          case Name::Handoff: run = RunAsVictim("stowmail", {planted.string(), victimArchives.string()}, own); break;
          case Name::FreeBackupName: run = EditAsVictim(dir); break;
        }
        const int expected = ExpectedCode(name, plant, mode);
        const bool replacedByName = name == Name::Zv2Cfg && expected == 0;
        const bool writtenInto = name == Name::Archive && expected == 0;
        std::vector<std::string> faults;
        if (run.timedOut) faults.push_back("the run did not end");
        if (run.code != expected)
          faults.push_back("ended " + std::to_string(run.code) + ", not " + std::to_string(expected) + ": " + run.err);
        if (ReadFileBytes(privateFile) != privateBytes) faults.push_back("the victim's private file changed");
        if (!writtenInto) {
          std::string through = WhatWentThrough(plant, planted, watch, replacedByName);
          if (!through.empty()) faults.push_back(through);
        }
        if (expected == 5) {
          ++refused;
          if (run.err.find(PlantedName(name)) == std::string::npos || run.err.find(FoundWords(name, plant)) == std::string::npos)
            faults.push_back("the refusal does not say what it found: " + run.err);
        }
        // What the runs that went on made is the victim's, and holds the
        // victim's data.
        if (expected == 0) {
          fs::path made = name == Name::Zv2Cfg || name == Name::ZvCfg ? dir / "ZV2.CFG"
                          : name == Name::Archive                    ? planted
                          : name == Name::Handoff                    ? victimArchives / "COBWEB.ZV"
                                                                     : dir / "ZV2.NE1";
          struct stat st {};
          if (lstat(made.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            faults.push_back(made.string() + " was not made");
          } else {
            if (!writtenInto && st.st_uid != victim.uid) faults.push_back(made.string() + " is not the victim's");
            std::string bytes = ReadFileBytes(made);
            bool holds = name == Name::Zv2Cfg         ? bytes.size() == 2 * 110
                         : name == Name::ZvCfg        ? bytes.size() == 110
                         : name == Name::FreeBackupName ? bytes.size() == 110
                                                      : bytes.find("a line of the message") != std::string::npos;
            if (!holds) faults.push_back(made.string() + " does not hold what the run wrote");
          }
        }
        for (const std::string& fault : faults) ADD_FAILURE() << fault;
        if (!faults.empty()) ++broken;
      }
    }
  }
  std::printf("[ PLANTS   ] %d cases (2 directories x 5 names x 5 plants), %d refused in words, %d broken\n", cases,
              refused, broken);
  EXPECT_EQ(cases, 50);
}

// A hand-off that never ends (a FIFO fed without end by another process)
// stops at the largest hand-off a message can have: error 100, in words;
// one that is a device is refused.
TEST_F(SharedPlants, AHandoffWithoutEndEndsWithAnError) {
  fs::path fifo = own / "HANDOFF.FIFO";
  ASSERT_TRUE(AsUser(victim, [&] {
    fs::create_directory(own / "ARCH");
    return mkfifo(fifo.c_str(), 0600) == 0 && symlink("/dev/zero", (own / "ZERO.TXT").c_str()) == 0;
  }));
  pid_t feeder = fork();
  if (feeder == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    static char zeros[65536];
    while (fd >= 0 && write(fd, zeros, sizeof zeros) > 0) {
    }
    _exit(0);
  }
  VictimRun fed = RunAsVictim("stowmail", {fifo.string(), (own / "ARCH").string()}, own);
  kill(feeder, SIGKILL);
  waitpid(feeder, nullptr, 0);
  EXPECT_FALSE(fed.timedOut);
  EXPECT_EQ(fed.code, 100) << fed.err;
  EXPECT_NE(fed.err.find("goes on beyond the largest a hand-off can be"), std::string::npos) << fed.err;

  VictimRun device = RunAsVictim("stowmail", {(own / "ZERO.TXT").string(), (own / "ARCH").string()}, own);
  EXPECT_FALSE(device.timedOut);
  EXPECT_EQ(device.code, 5) << device.err;
  EXPECT_NE(device.err.find("is a character device"), std::string::npos) << device.err;
  EXPECT_TRUE(fs::is_empty(own / "ARCH"));
}

}  // namespace
