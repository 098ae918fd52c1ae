// Files for tests: a temporary directory that cleans up after itself, a
// sandbox for a program's run, and a file's bytes read and written whole.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in dir, sorted.
inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file below root with its bytes (a directory as its name alone), to
// show that a run changed nothing.
inline std::vector<std::pair<std::string, std::string>> Snapshot(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string bytes = entry.is_regular_file() ? ReadFileBytes(entry.path()) : std::string("<directory>");
    files.emplace_back(entry.path().string(), bytes);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* prefix = "zvtest") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // A test may have made it read-only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path / name).string(); }
};

// Where a program is run in a test: a temporary directory with a working
// folder in it (the archive directory of a STOWMAIL run, the directory
// zvconfig edits in) and the place of a hand-off file beside the folder, so
// that a test sees every file a run leaves, inside the folder and out.
struct Sandbox {
  TempDir root;
  std::filesystem::path work;
  std::filesystem::path handoff = root.path / "HANDOFF.TXT";
  explicit Sandbox(const char* folder = "WORK") : work(root.path / folder) { std::filesystem::create_directory(work); }
};
