#include "qwkhandoff/stow_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "doshost/calls/host_io.h"

extern char** environ;

static bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return HostStat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && HostAccess(path.c_str(), X_OK) == 0;
}

static std::string OwnDirectory() {
  std::vector<char> path(4096);
  ssize_t length = HostReadLinkAt(AT_FDCWD, "/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  std::string self(path.data(), static_cast<size_t>(length));
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

// The stowmail in directory; an empty directory of PATH is the current one.
static std::string StowmailIn(std::string_view directory) {
  std::string path(directory.empty() ? std::string_view(".") : directory);
  path.append("/stowmail");
  return path;
}

std::string FindStowmail() {
  std::string beside = OwnDirectory();
  if (!beside.empty() && IsExecutableFile(StowmailIn(beside))) return StowmailIn(beside);
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return {};
  std::string_view rest = searchPath;
  size_t at = 0;
  // With <= an empty PATH, or the empty piece after a last colon, still gets its try in the
  // current directory.
  while (at <= rest.size()) {
    size_t colon = rest.find(':', at);
    if (colon == std::string_view::npos) colon = rest.size();
    std::string candidate = StowmailIn(rest.substr(at, colon - at));
    if (IsExecutableFile(candidate)) return candidate;
    at = colon + 1;
  }
  return {};
}

// The type that a signal handler may set while the program reads it.
static volatile sig_atomic_t interrupted = 0;

static void NoteInterrupt(int) { interrupted = 1; }

void PrepareStowRuns() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StowRunsInterrupted() { return interrupted != 0; }

// The environment of every run: this one, with the reader's signature. A
// failure injected into this program is not passed on to the runs.
static std::vector<char*>& StowEnvironment() {
  // Both are static because pointers points into the strings of entries. The pointers are taken
  // only after the last entry is in, since a growing vector moves its strings. A BIOS_ICA already
  // set is left out, so the name is not there twice.
  static std::vector<std::string> entries;
  static std::vector<char*> pointers;
  if (!pointers.empty()) return pointers;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "BIOS_ICA=", 9) != 0 && std::strncmp(*entry, "DOSHOST_FAULT=", 14) != 0) {
      entries.emplace_back(*entry);
    }
  }
  entries.emplace_back("BIOS_ICA=D2");
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

static void WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    // A run that stopped reading (EPIPE) tells what happened by its exit code.
    if (wrote <= 0) return;
    at += static_cast<size_t>(wrote);
  }
}

int StartStowmailAndWait(const std::string& stowmail, const std::string& directory, const std::string& handoff) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  // A run's failure report names a place in STOWMAIL's code; this program
  // says the code and its meaning instead.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A session of its own, so no controlling terminal: STOWMAIL's words are
  // for a reader's screen, and here would land on the user's once a message.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::string name = "stowmail";
  std::string empty;
  std::string archiveDirectory = directory;
  char* argv[] = {name.data(), empty.data(), archiveDirectory.data(), nullptr};
  pid_t child = 0;
  int status = posix_spawn(&child, stowmail.c_str(), &actions, &attributes, argv, StowEnvironment().data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[0]);
  if (status != 0) {
    close(pipeEnds[1]);
    errno = status;
    return -1;
  }

  WriteAll(pipeEnds[1], handoff);
  close(pipeEnds[1]);
  int waitStatus = 0;
  while (waitpid(child, &waitStatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return WEXITSTATUS(waitStatus);
}
