/*
 * Puts the running process's number into each temporary name, so that a later sweep can parse it
 * back and remove the file once that process is gone. Naming and parsing must change together.
 */
#include "doshost/files/stale_temporaries.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "doshost/calls/host_io.h"

// Leaves room for the suffix within the 255 bytes a name may have.
static std::string ShortBase(const std::string& base) { return base.size() > 200 ? base.substr(0, 200) : base; }

std::string TemporaryNameFor(const std::string& base, unsigned attempt) {
  return ShortBase(base) + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// The process number in a name of our own making, or 0 for any other name.
static long OwnTemporaryPid(std::string_view name, const std::string& prefix) {
  if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix) return 0;
  if (name.substr(name.size() - 4) != ".tmp") return 0;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  size_t dash = middle.find('-');
  // At most nine digits before the dash, so the number cannot overflow a pid_t.
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == dash) continue;
    if (middle[i] < '0' || middle[i] > '9') return 0;
    // Digits after the dash are checked but not counted: "123-4" gives 123.
    if (i < dash) pid = pid * 10 + (middle[i] - '0');
  }
  return pid;
}

void RemoveStaleTemporaries(int dirFd, const std::string& base) {
  std::string prefix = ShortBase(base) + ".";
  // A second descriptor, since closing the listing closes it too; dirFd stays open for the caller.
  int listFd = HostOpenAt(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = HostFdOpenDir(listFd);
  if (dir == nullptr) {
    HostClose(listFd);
    return;
  }
  while (dirent* entry = HostReadDir(dir)) {
    long pid = OwnTemporaryPid(entry->d_name, prefix);
    if (pid <= 0) continue;
    // Signal 0 only probes. EPERM means a process that exists under another user, so ESRCH alone
    // allows removal.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its run still lives
    HostUnlinkAt(dirFd, entry->d_name);
  }
  HostCloseDir(dir);
}
