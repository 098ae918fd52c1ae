// DOS path names on the host file system.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "doshost/files/dos_paths.h"
#include "doshost/calls/fault_seam.h"

#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// The host path with '\' separators, as a DOS program would spell it.
std::string Dos(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return text;
}

class DosPaths : public ::testing::Test {
 protected:
  TempDir dir;
  std::string host;
  int Resolve(const std::string& dosPath) { return ResolveDosPath(dosPath, host); }
};

class InDirectory {
 public:
  explicit InDirectory(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }
  ~InDirectory() { fs::current_path(saved_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path saved_;
};

class DriveVariable {
 public:
  DriveVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~DriveVariable() { unsetenv(name_); }
  DriveVariable(const DriveVariable&) = delete;
  DriveVariable& operator=(const DriveVariable&) = delete;

 private:
  const char* name_;
};

}  // namespace

TEST_F(DosPaths, UpperCasedPathFindsTheFileInAnyCase) {
  fs::create_directory(dir.path / "Data");
  Touch(dir.path / "Data" / "zv2.cfg");
  // Both separators, and the whole path upper-cased as the programs do it,
  // the host's own directories included.
  ASSERT_EQ(Resolve(Upper(Dos(dir.path)) + "\\DATA/ZV2.CFG"), 0);
  EXPECT_EQ(host, (dir.path / "Data" / "zv2.cfg").string());
}

TEST_F(DosPaths, ExactMatchWinsElseTheFirstInByteOrder) {
  // Created in two different orders, so that the directory order cannot decide.
  for (const char* first : {"zv2.cfg", "ZV2.CFG"}) {
    TempDir variants;
    const char* names[] = {first, "Zv2.Cfg", std::string(first) == "zv2.cfg" ? "ZV2.CFG" : "zv2.cfg"};
    for (const char* name : names) Touch(variants.path / name);
    struct Case {
      const char* asked;
      const char* found;
    };
    const Case cases[] = {
        {"zv2.cfg", "zv2.cfg"},  // exact
        {"ZV2.CFG", "ZV2.CFG"},  // exact
        {"Zv2.Cfg", "Zv2.Cfg"},  // exact
        {"zV2.cFG", "ZV2.CFG"},  // none exact: "ZV2.CFG" < "Zv2.Cfg" < "zv2.cfg"
    };
    for (const Case& c : cases) {
      ASSERT_EQ(ResolveDosPath(Dos(variants.path) + "\\" + c.asked, host), 0);
      EXPECT_EQ(host, (variants.path / c.found).string()) << c.asked << " created first " << first;
    }
  }
}

TEST_F(DosPaths, ANewFileKeepsTheNameAsGiven) {
  fs::create_directory(dir.path / "arc");
  ASSERT_EQ(Resolve(Dos(dir.path) + "\\ARC\\NewPkt.ZV"), 0);
  EXPECT_EQ(host, (dir.path / "arc" / "NewPkt.ZV").string());
}

TEST_F(DosPaths, CaseFoldingIsForTheLettersOnly) {
  // 0x81 and 0x9A are u-umlaut and U-umlaut in code page 437: DOS would
  // never fold them by ASCII, and neither do we.
  Touch(dir.path / "\x81.TXT");
  ASSERT_EQ(Resolve(Dos(dir.path) + "\\\x9A.TXT"), 0);
  EXPECT_EQ(host, (dir.path / "\x9A.TXT").string());
  ASSERT_EQ(Resolve(Dos(dir.path) + "\\\x81.txt"), 0);
  EXPECT_EQ(host, (dir.path / "\x81.TXT").string());
}

TEST_F(DosPaths, DriveLetterMapsToItsVariableInEitherCase) {
  fs::create_directory(dir.path / "data");
  Touch(dir.path / "data" / "ZV2.CFG");
  DriveVariable drive("DOSDRIVE_Q", dir.path.string());
  struct Case {
    const char* asked;
    fs::path found;
  };
  const Case cases[] = {
      {"Q:\\DATA\\ZV2.CFG", dir.path / "data" / "ZV2.CFG"},
      {"q:\\data\\zv2.cfg", dir.path / "data" / "ZV2.CFG"},
      {"Q:DATA\\ZV2.CFG", dir.path / "data" / "ZV2.CFG"},  // no per-drive current directory
      {"Q:", dir.path},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Resolve(c.asked), 0) << c.asked;
    EXPECT_EQ(host, c.found.string()) << c.asked;
  }
}

TEST_F(DosPaths, UnmappedDriveIsPathNotFound) {
  unsetenv("DOSDRIVE_R");
  DriveVariable empty("DOSDRIVE_S", "");
  for (const char* asked : {"R:\\ZV2.CFG", "r:ZV2.CFG", "S:\\ZV2.CFG", "1:\\ZV2.CFG"})
    EXPECT_EQ(Resolve(asked), 3) << asked;
}

TEST_F(DosPaths, MissingOrNonDirectoryOnTheWayIsPathNotFound) {
  Touch(dir.path / "FILE");
  for (const std::string& asked : {Dos(dir.path) + "\\NODIR\\ZV2.CFG", Dos(dir.path) + "\\FILE\\ZV2.CFG",
                                   Dos(dir.path) + "\\NODIR\\DEEPER\\ZV2.CFG"})
    EXPECT_EQ(Resolve(asked), 3) << asked;
}

TEST_F(DosPaths, NamesAreUsedWholeUpTo255Bytes) {
  // No cut at 79 characters: a cut name would be another file.
  std::string longName(100, 'L');
  Touch(dir.path / (longName + "-tail"));
  ASSERT_EQ(Resolve(Dos(dir.path) + "\\" + Upper(longName) + "-TAIL"), 0);
  EXPECT_EQ(host, (dir.path / (longName + "-tail")).string());

  std::string longest(255, 'n');
  Touch(dir.path / longest);
  ForgetDirectoryListings();  // another run, which reads the directory afresh
  ASSERT_EQ(Resolve(Dos(dir.path) + "\\" + Upper(longest)), 0);
  EXPECT_EQ(host, (dir.path / longest).string());

  EXPECT_EQ(Resolve(Dos(dir.path) + "\\" + std::string(256, 'N')), 3);
  EXPECT_EQ(Resolve(Dos(dir.path) + "\\" + std::string(256, 'D') + "\\X"), 3);
}

TEST_F(DosPaths, RelativePathsStartInTheCurrentDirectory) {
  fs::create_directory(dir.path / "Data");
  Touch(dir.path / "Data" / "zv.cfg");
  InDirectory inside(dir.path);
  ASSERT_EQ(Resolve("DATA\\ZV.CFG"), 0);
  EXPECT_EQ(host, "Data/zv.cfg");
  ASSERT_EQ(Resolve("ZV2.CFG"), 0);
  EXPECT_EQ(host, "ZV2.CFG");
  ASSERT_EQ(Resolve(".\\DATA\\..\\DATA\\ZV.CFG"), 0);  // "." and ".." are passed on
  EXPECT_EQ(host, "./Data/../Data/zv.cfg");
  EXPECT_EQ(fs::canonical(host), fs::canonical(dir.path / "Data" / "zv.cfg"));
}

TEST_F(DosPaths, LeadingSeparatorIsTheHostRoot) {
  ASSERT_EQ(Resolve("\\"), 0);
  EXPECT_EQ(host, "/");
  fs::create_directory(dir.path / "Arc");
  // Doubled separators count as one.
  ASSERT_EQ(Resolve("\\\\" + Dos(dir.path).substr(1) + "\\\\ARC\\"), 0);
  EXPECT_EQ(host, (dir.path / "Arc").string());
}

TEST_F(DosPaths, NulInANameIsRefused) {
  Touch(dir.path / "A");
  std::string asked = Dos(dir.path) + "\\A";
  asked += '\0';
  asked += "B";
  EXPECT_EQ(Resolve(asked), 3);
}

// A large directory is asked for each way of writing the name instead of
// being read: the same names are found as in a small one, which is read.
TEST_F(DosPaths, ALargeDirectoryFindsTheSameNamesWithoutBeingRead) {
  TempDir small;
  TempDir large;
  for (int i = 0; i < 2000; ++i) Touch(large.path / ("FILLER" + std::to_string(1000 + i)));
  for (const TempDir* each : {&small, &large})
    for (const char* name : {"ZV2.CFG", "Zv2.Cfg", "zv2.cfg", "zV.Zv", "a1-b2", "A1-b2", "\x81k.ZV"}) Touch(each->path / name);
  struct Case {
    const char* asked;
    const char* found;
  };
  const Case cases[] = {
      {"Zv2.Cfg", "Zv2.Cfg"},  // exact
      {"zV2.cFG", "ZV2.CFG"},  // "ZV2.CFG" < "Zv2.Cfg" < "zv2.cfg"
      {"ZV.ZV", "zV.Zv"},      // the only one
      {"a1-B2", "A1-b2"},      // "A1-b2" < "a1-b2"
      {"\x81K.zv", "\x81k.ZV"},  // the letters fold, 0x81 stays
      {"\x9Ak.ZV", "\x9Ak.ZV"},  // 0x9A is no other case of 0x81
      {"NEW.ZV", "NEW.ZV"},    // none: as given
      {"12-34", "12-34"},      // no letters: as given
  };
  for (const TempDir* each : {&small, &large}) {
    ForgetDirectoryListings();
    ResetHostFaults();
    for (const Case& c : cases) {
      ASSERT_EQ(ResolveDosPath(Dos(each->path) + "\\" + c.asked, host), 0);
      EXPECT_EQ(host, (each->path / c.found).string()) << c.asked;
    }
    EXPECT_EQ(HostCallCount(HostOp::OpenDir), each == &small ? 1 : 0);
  }
  ResetHostFaults();
}
