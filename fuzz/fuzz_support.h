// What the fuzz targets share: a way to catch a program's end, a scratch
// directory in memory, and a reader of the fuzzer's bytes; whole-file reads
// and writes are those of the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_files.h"

// A finding: says what broke, then stops the fuzzer (which saves the input).
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool ok, const char* what) {
  if (!ok) Finding(what);
}

// A fresh directory for this process: in /dev/shm where there is one, so that
// the many small writes stay in memory. The name has digits only, so that a
// lookup without regard to case can never pick another process's directory.
inline std::filesystem::path MakeScratchDirectory(const char* purpose) {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
  std::filesystem::path dir = base / ("zvfuzz-" + std::string(purpose) + "-" + std::to_string(getpid()));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  return dir;
}

// The report of a failure goes to standard output; the fuzzer's own output
// is on standard error, so the reports are sent nowhere.
inline void SilenceStandardOutput() {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

// Takes the fuzzer's bytes from the front; past the end every byte is 0.
struct FuzzBytes {
  const uint8_t* data;
  size_t size;

  bool Empty() const { return size == 0; }
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string_view Take(size_t count) {
    if (count > size) count = size;
    std::string_view taken(reinterpret_cast<const char*>(data), count);
    data += count;
    size -= count;
    return taken;
  }
  std::string_view Rest() { return Take(size); }
};
