#include "doshost/files/dos_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "doshost/calls/host_io.h"

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/text/ascii.h"

constexpr size_t maxComponentLength = 255;

// DOS compares names without regard to the case of the 26 letters; bytes
// 128..255 are compared as they are.
static bool SameNameIgnoringCase(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0') return false;
    if (AsciiUpper(static_cast<uint8_t>(a[i])) != AsciiUpper(static_cast<uint8_t>(b[i]))) return false;
  }
  return b[i] == '\0';
}

static std::string DirectoryToList(const std::string& hostDir) { return hostDir.empty() ? std::string(".") : hostDir; }

static std::string Join(const std::string& hostDir, std::string_view name) {
  if (hostDir.empty()) return std::string(name);
  std::string path = hostDir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The names in a directory, read at most once per run: a path is resolved
// several times a run (the file test, the open, the save), and a large
// directory would otherwise be read each time for every part of the path.
// A name that appears later under another case is therefore not seen by the
// same run; the exact name is asked of the file system every time, so the
// names a run creates itself (always exactly as given) are found.
static std::map<std::string, std::vector<std::string>> directoryListings;

void ForgetDirectoryListings() { directoryListings.clear(); }

static const std::vector<std::string>* ListingOf(const std::string& hostDir) {
  std::string path = DirectoryToList(hostDir);
  auto known = directoryListings.find(path);
  if (known != directoryListings.end()) return &known->second;
  DIR* dir = HostOpenDir(path.c_str());
  if (dir == nullptr) return nullptr;  // not kept: the next lookup asks again
  std::vector<std::string>& names = directoryListings[path];
  while (dirent* entry = HostReadDir(dir)) names.emplace_back(entry->d_name);
  HostCloseDir(dir);
  return &names;
}

static bool IsLetter(char c) { return IsAsciiLetter(static_cast<uint8_t>(c)); }

// Reading a directory costs about one name lookup per 512 bytes of it, and
// one of a few blocks is read in one go. A larger one that would cost more
// to read than a lookup of every way of writing the name is asked name by
// name.
constexpr off_t directoryBytesPerLookup = 512;
constexpr off_t smallDirectoryBytes = 16384;

static bool WorthAskingEachCase(const std::string& hostDir, int letters) {
  if (letters >= 20) return false;
  struct stat st;
  if (HostStat(DirectoryToList(hostDir).c_str(), &st) != 0) return false;
  return st.st_size > smallDirectoryBytes && (off_t{1} << letters) <= st.st_size / directoryBytesPerLookup;
}

// Asks for every way of writing the letters of component, in byte order
// (a capital sorts before its small letter), so the first that exists is the
// match that comes first in byte order. False when the file system would
// not say, and the directory is to be read instead.
static bool FindEachCase(const std::string& hostDir, std::string_view component, std::string& found) {
  std::vector<size_t> letterAt;
  for (size_t i = 0; i < component.size(); ++i)
    if (IsLetter(component[i])) letterAt.push_back(i);
  std::string name(component);
  std::string path = Join(hostDir, name);
  size_t nameStart = path.size() - name.size();
  const uint32_t ways = uint32_t{1} << letterAt.size();
  for (uint32_t way = 0; way < ways; ++way) {
    for (size_t k = 0; k < letterAt.size(); ++k) {
      bool small = (way >> (letterAt.size() - 1 - k) & 1) != 0;
      uint8_t c = static_cast<uint8_t>(component[letterAt[k]]);
      path[nameStart + letterAt[k]] = static_cast<char>(small ? AsciiLower(c) : AsciiUpper(c));
    }
    if (path.compare(nameStart, name.size(), component) == 0) continue;  // asked already
    struct stat st;
    if (HostStat(path.c_str(), &st, false) == 0) {
      found = path.substr(nameStart);
      return true;
    }
    if (errno != ENOENT) return false;
  }
  found = name;
  return true;
}

// The name under which component exists in hostDir: the exact name when it
// exists, else the case-insensitive match that comes first in byte order (so
// the choice among names that differ only in case never depends on the order
// of the directory), else the component as given. seen: the exact name's
// own stat when it is there and no link (what a stat through it would say),
// else left alone.
static std::string FindEntry(const std::string& hostDir, std::string_view component, std::optional<struct stat>& seen) {
  std::string exact(component);
  struct stat st;
  if (HostStat(Join(hostDir, exact).c_str(), &st, false) == 0) {
    if (!S_ISLNK(st.st_mode)) seen = st;
    return exact;
  }
  int letters = static_cast<int>(std::count_if(component.begin(), component.end(), IsLetter));
  if (letters == 0) return exact;  // no other way to write it
  std::string found;
  if (WorthAskingEachCase(hostDir, letters) && FindEachCase(hostDir, component, found)) return found;
  const std::vector<std::string>* names = ListingOf(hostDir);
  if (names == nullptr) return exact;
  const std::string* best = nullptr;
  for (const std::string& name : *names) {
    if (!SameNameIgnoringCase(component, name.c_str())) continue;
    if (best == nullptr || name < *best) best = &name;
  }
  return best != nullptr ? *best : exact;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The host directory that stands for drive letter X: DOSDRIVE_X.
static bool DriveDirectory(char letter, std::string& hostDir) {
  char variable[] = "DOSDRIVE_X";
  variable[9] = static_cast<char>(AsciiUpper(static_cast<uint8_t>(letter)));
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return false;
  hostDir = value;
  return true;
}

DosError ResolveDosPath(std::string_view dosPath, std::string& hostPath) {
  hostPath.clear();
  // A NUL would silently end the name at the host: another file than asked for.
  if (dosPath.find('\0') != std::string_view::npos) return ErrPathNotFound;

  std::string hostDir;
  size_t position = 0;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    char letter = dosPath[0];
    if (!IsLetter(letter) || !DriveDirectory(letter, hostDir)) return ErrPathNotFound;
    position = 2;  // "C:NAME" has no current directory per drive here: it starts at the drive's directory
  } else if (!dosPath.empty() && IsSeparator(dosPath[0])) {
    hostDir = "/";
  }

  // Split into components, dropping empty ones ("\\" and a final separator).
  std::string_view rest = dosPath.substr(position);
  size_t start = 0;
  std::vector<std::string_view> components;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > start) {
      if (end - start > maxComponentLength) return ErrPathNotFound;
      components.push_back(rest.substr(start, end - start));
    }
    start = end + 1;
  }

  // A path given as it is on the disk, the usual case, is found with one
  // look: each part exists under its exact name, and each but the last is
  // a directory (the kernel's walk went through it), which is what the look
  // at every part would find.
  std::string exact = hostDir;
  for (std::string_view component : components) exact = Join(exact, component);
  struct stat whole;
  if (!components.empty() && exact.size() < PATH_MAX && HostStat(exact.c_str(), &whole, false) == 0) {
    hostPath = exact;
    return ErrNone;
  }

  for (size_t i = 0; i < components.size(); ++i) {
    std::string_view component = components[i];
    bool last = i + 1 == components.size();
    std::optional<struct stat> seen;
    std::string name =
        (component == "." || component == "..") ? std::string(component) : FindEntry(hostDir, component, seen);
    hostDir = Join(hostDir, name);
    if (hostDir.size() >= PATH_MAX) return ErrPathNotFound;
    if (last) break;
    struct stat st;
    if (seen) {
      // Looked at already, and no link: a second look would say the same.
      if (!S_ISDIR(seen->st_mode)) return ErrPathNotFound;
    } else if (HostStat(hostDir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ErrPathNotFound;
    } else if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) {
      return ErrPathNotFound;
    }
    // Any other failure (a directory we may not search) is left to the open,
    // which then reports it with its own number.
  }
  hostPath = hostDir;
  return ErrNone;
}
