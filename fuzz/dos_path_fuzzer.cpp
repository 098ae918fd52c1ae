// The path resolver: the input is a DOS path, resolved in a directory that
// holds names differing only in case. Checked: the result is 0 or 3, a found
// path holds no NUL, a failure gives no path, the same path resolves the same
// way twice, and a path on drive C: (mapped to the directory) without a ".."
// part stays inside it.
#include <climits>

#include "doshost/files/dos_paths.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;
std::string scratchText;

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

void MakeTree() {
  for (const char* name : {"ZV2.CFG", "zv2.cfg", "Zv2.Cfg", "ZV.CFG", "arch", "\x82T\x82.TXT", "HANDOFF.TXT"})
    WriteFileBytes(scratch / name, "x");
  for (const char* name : {"ARCH", "Arch", "Sub", "SUB/Deep", "Sub/deep", "Sub/DEEP"}) fs::create_directories(scratch / name);
  for (const char* name : {"ARCH/COBWEB.ZV", "ARCH/cobweb.zv", "Arch/Cobweb.Zv", "Sub/deep/FILE.TXT", "Sub/DEEP/file.txt"})
    WriteFileBytes(scratch / name, "x");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when a part of the path (between separators) is "..".
bool HasParentPart(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = MakeScratchDirectory("paths");
  scratchText = scratch.string();
  MakeTree();
  std::atexit(RemoveScratch);
  // Relative paths are looked up in the directory too.
  Require(chdir(scratchText.c_str()) == 0, "cannot enter the scratch directory");
  setenv("DOSDRIVE_C", scratchText.c_str(), 1);
  setenv("DOSDRIVE_D", (scratchText + "/ARCH/").c_str(), 1);
  setenv("DOSDRIVE_E", (scratchText + "/MISSING").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view dosPath(reinterpret_cast<const char*>(data), size);
  std::string hostPath = "left over";
  int result = ResolveDosPath(dosPath, hostPath);
  Require(result == 0 || result == 3, "a result other than 0 and 3");
  if (result != 0) {
    Require(hostPath.empty(), "a failure gave a path");
    return 0;
  }
  Require(hostPath.find('\0') == std::string::npos, "the path holds a NUL");
  Require(hostPath.size() < PATH_MAX, "the path is too long for the host");

  std::string again;
  Require(ResolveDosPath(dosPath, again) == 0 && again == hostPath, "the same path resolved differently");

  bool onDriveC = dosPath.size() >= 2 && (dosPath[0] == 'C' || dosPath[0] == 'c') && dosPath[1] == ':';
  if (onDriveC && !HasParentPart(dosPath.substr(2))) {
    Require(hostPath == scratchText || (hostPath.starts_with(scratchText) && hostPath[scratchText.size()] == '/'),
            "a path on C: without \"..\" left the drive's directory");
  }
  return 0;
}
