// qwkhandoff --stow with what it keeps in the user's cache directory: the
// archive a run leaves is the one a run without any cache leaves from the
// same archive, whatever state the cache is in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_launcher.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/shared_ground.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string qwkhandoff = std::string(BIN_DIR) + "/qwkhandoff";

TestMessage Message(const std::string& number, std::vector<std::string> lines) {
  TestMessage message;
  message.number = number;
  message.lines = std::move(lines);
  return message;
}

// Messages 1 to count, each a few lines of its own; message 3 with text.
std::vector<TestMessage> Messages(int from, int to, const std::string& third = "the third one") {
  std::vector<TestMessage> messages;
  for (int n = from; n <= to; ++n) {
    messages.push_back(Message(std::to_string(n), {"Message " + std::to_string(n), n == 3 ? third : "text"}));
  }
  return messages;
}

class StowCache : public testing::Test {
 protected:
  // A --stow of the messages into directory, with the cache directory or
  // (empty) without any; the run's output and exit code.
  Outcome Stow(const std::vector<TestMessage>& messages, const fs::path& directory, const fs::path& cacheHome) {
    WriteFileBytes(dir.path / "COBWEB.QWK", QwkZip(messages));
    std::vector<std::string> environment;
    if (!cacheHome.empty()) environment.push_back("XDG_CACHE_HOME=" + cacheHome.string());
    Launch launch = ProgramLaunch(qwkhandoff, {"--stow", directory.string(), (dir.path / "COBWEB.QWK").string()},
                                  environment);
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    return RunProgram(launch);
  }
  // The cache file of the archive at path: named after its device and inode.
  fs::path CacheFileOf(const fs::path& path) const {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    char name[64];
    std::snprintf(name, sizeof name, "stow-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return cache / "zelvane" / name;
  }

  static std::string Unplaced(std::string text, const fs::path& directory) {
    for (size_t at; (at = text.find(directory.string())) != std::string::npos;) {
      text.replace(at, directory.string().size(), "DIRECTORY");
    }
    return text;
  }

  TempDir dir{"stow-cache-e2e"};
  fs::path cache = dir.path / "cache";
  fs::path archives = dir.path / "archives";
  fs::path archive = archives / "COBWEB.ZV";
};

}  // namespace

// Each case: an archive of messages 1 to 4 stowed twice with the cache (the
// second run writes it), then the archive or the cache changed; then
// messages 3 to 6 stowed, with the cache, and from a copy of the same
// archive without one.
TEST_F(StowCache, TheArchiveIsTheSameWithAnyCacheAsWithNone) {
  std::string thirdCorrected = "the third one, corrected";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::vector<TestMessage> then;
  } cases[] = {
      {"a cache as the last run left it", [] {}, Messages(3, 6)},
      {"a hit whose text differs", [] {}, Messages(3, 6, thirdCorrected)},
      {"blocks appended by another run since",
       [&] { ASSERT_EQ(Stow(Messages(5, 5), archives, {}).exitCode, 0); }, Messages(3, 6)},
      {"no cache", [&] { fs::remove_all(cache); }, Messages(3, 6)},
      {"a cache cut short", [&] { fs::resize_file(CacheFileOf(archive), fs::file_size(CacheFileOf(archive)) / 2); },
       Messages(3, 6)},
      {"another archive's cache",
       [&] {
         fs::create_directory(dir.path / "other");
         ASSERT_EQ(Stow(Messages(7, 9), dir.path / "other", {}).exitCode, 0);
         ASSERT_EQ(Stow(Messages(7, 9), dir.path / "other", cache).exitCode, 0);
         fs::copy_file(CacheFileOf(dir.path / "other" / "COBWEB.ZV"), CacheFileOf(archive),
                       fs::copy_options::overwrite_existing);
       },
       Messages(3, 6)},
      {"the archive shorter than the cache covers: its last block cut off",
       [&] {
         std::string bytes = ReadFileBytes(archive);
         fs::resize_file(archive, bytes.rfind("From: ", bytes.size()));
       },
       Messages(3, 6)},
      {"the archive changed before the point the cache covers: a block replaced by a longer one",
       [&] {
         std::string bytes = ReadFileBytes(archive);
         size_t third = bytes.find("Message 3");
         bytes.replace(third, 9, "Message 3, as another program rewrote it");
         // In place: the same file, longer than the cache covers.
         std::FILE* file = std::fopen(archive.c_str(), "r+b");
         ASSERT_NE(file, nullptr);
         ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
         std::fclose(file);
       },
       Messages(3, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(archives);
    fs::remove_all(cache);
    fs::remove_all(dir.path / "other");
    fs::create_directory(archives);
    ASSERT_EQ(Stow(Messages(1, 4), archives, cache).exitCode, 0);
    ASSERT_EQ(Stow(Messages(1, 4), archives, cache).exitCode, 0);
    ASSERT_GT(fs::file_size(CacheFileOf(archive)), 0u);
    c.change();
    fs::remove_all(dir.path / "plain");
    fs::create_directory(dir.path / "plain");
    fs::copy_file(archive, dir.path / "plain" / "COBWEB.ZV");

    Outcome cached = Stow(c.then, archives, cache);
    Outcome plain = Stow(c.then, dir.path / "plain", {});
    EXPECT_EQ(cached.exitCode, 0) << cached.err;
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(dir.path / "plain" / "COBWEB.ZV"));
    // The same summary, the directory aside: as many archived, as many
    // found there already.
    EXPECT_EQ(Unplaced(cached.err, archives), Unplaced(plain.err, dir.path / "plain"));
  }
}

namespace {

class StowCacheShared : public VictimAndPrivateFile {
 protected:
  StowCacheShared() : VictimAndPrivateFile("stow-cache-shared") {}

  // The victim's --stow of the messages into its own archive directory,
  // its cache in cacheHome.
  Outcome StowAsVictim(const std::vector<TestMessage>& messages, const fs::path& cacheHome) {
    WriteFileBytes(temp.path / "COBWEB.QWK", QwkZip(messages));
    fs::permissions(temp.path / "COBWEB.QWK", fs::perms(0644));
    // By name in the programs' directory: run as the victim, the launcher
    // takes copies that the victim can reach, the stowmail beside it too.
    Launch launch = ProgramLaunch("qwkhandoff", {"--stow", archives.string(), (temp.path / "COBWEB.QWK").string()},
                                  {"XDG_CACHE_HOME=" + cacheHome.string()});
    launch.keepStandardError = true;
    launch.user = victim.uid;
    launch.group = victim.gid;
    launch.groups = {victim.gid, SharedTestGroupId()};
    return RunProgram(launch);
  }

  fs::path archives;
};

}  // namespace

// A cache directory in a place others may write is another user's: a link
// planted there at the name of the victim's cache is never followed, the
// victim's file stays as it was, and the archive is the one a run without
// a cache leaves.
TEST_F(StowCacheShared, AnotherUsersCacheDirectoryIsNotUsed) {
  if (IsSkipped() || HasFatalFailure()) return;
  archives = own / "archives";
  ASSERT_TRUE(AsUser(victim, [&] { return fs::create_directory(archives); }));
  fs::path shared = SharedDir(01777);
  ASSERT_FALSE(shared.empty());
  ASSERT_EQ(StowAsVictim(Messages(1, 2), shared).exitCode, 0);
  struct stat info {};
  ASSERT_EQ(stat((archives / "COBWEB.ZV").c_str(), &info), 0);
  char name[64];
  std::snprintf(name, sizeof name, "stow-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  fs::path planted = shared / "zelvane" / name;
  // The other user was there first: the directory and a link in it.
  ASSERT_TRUE(AsUser(other, [&] {
    return mkdir((shared / "zelvane").c_str(), 0777) == 0 && chmod((shared / "zelvane").c_str(), 0777) == 0 &&
           symlink(privateFile.c_str(), planted.c_str()) == 0;
  }));
  std::string before = ReadFileBytes(archives / "COBWEB.ZV");
  fs::path plain = temp.path / "plain";
  fs::create_directory(plain);
  WriteFileBytes(plain / "COBWEB.ZV", before);
  for (int run = 0; run < 2; ++run) {
    Outcome outcome = StowAsVictim(Messages(2, 4), shared);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  }
  EXPECT_EQ(ReadFileBytes(privateFile), privateBytes);
  EXPECT_TRUE(fs::is_symlink(planted));
  // What a run as root without any cache makes of the same archive, twice.
  WriteFileBytes(temp.path / "COBWEB.QWK", QwkZip(Messages(2, 4)));
  for (int run = 0; run < 2; ++run) {
    Launch launch = ProgramLaunch(qwkhandoff, {"--stow", plain.string(), (temp.path / "COBWEB.QWK").string()});
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    ASSERT_EQ(RunProgram(launch).exitCode, 0);
  }
  EXPECT_EQ(ReadFileBytes(archives / "COBWEB.ZV"), ReadFileBytes(plain / "COBWEB.ZV"));
}
