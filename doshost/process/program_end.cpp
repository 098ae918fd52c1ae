#include "doshost/process/program_end.h"

#include <cerrno>
#include <errno.h>  // program_invocation_short_name
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// ---- the exit hooks: a fixed array, so that running them needs no storage
// and is safe in a signal handler. Signals are held off while the array changes.

constexpr int maxExitHooks = 16;

// One hook: what to call, and what it is given.
struct ExitHookEntry {
  ExitHook hook = nullptr;
  void* context = nullptr;
};

// How this run ends: the hooks that put things back, and what ends it.
struct ProgramEnd {
  ExitHookEntry hooks[maxExitHooks];
  volatile sig_atomic_t hookCount = 0;
  ExitHandler handler = nullptr;  // a test's, instead of _exit
  char notes[2048] = {};          // lines to say once the hooks have run
  volatile sig_atomic_t notesLength = 0;
  const char* notesName = nullptr;  // the name they are said in
};
static ProgramEnd programEnd;

namespace {
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved;
};
}  // namespace

void AddExitHook(ExitHook hook, void* context) {
  if (hook == nullptr) return;
  SignalsHeld held;
  int count = programEnd.hookCount;
  for (int i = 0; i < count; ++i)
    if (programEnd.hooks[i].hook == hook && programEnd.hooks[i].context == context) return;
  if (count == maxExitHooks) {
    // A hook that would silently not run is a file that is not put back.
    static const char message[] = "AddExitHook: more hooks than the table holds\n";
    WriteAllSignalSafe(STDERR_FILENO, message, sizeof message - 1);
    abort();
  }
  programEnd.hooks[count] = ExitHookEntry{hook, context};
  programEnd.hookCount = count + 1;
}

void RemoveExitHook(ExitHook hook, void* context) {
  SignalsHeld held;
  int count = programEnd.hookCount;
  for (int i = 0; i < count; ++i) {
    if (programEnd.hooks[i].hook != hook || programEnd.hooks[i].context != context) continue;
    for (int j = i; j + 1 < count; ++j) programEnd.hooks[j] = programEnd.hooks[j + 1];
    programEnd.hooks[count - 1] = ExitHookEntry{};
    programEnd.hookCount = count - 1;
    return;
  }
}

// Each hook is taken off the list before it runs, so a hook runs at most once
// even when an end interrupts another end (a signal during a failure report).
void RunExitHooks() {
  // Nothing to put back and nothing to say: the usual end, without holding
  // the signals for it. A handler that comes meanwhile finds nothing either.
  if (programEnd.hookCount == 0 && programEnd.notesLength == 0) return;
  for (;;) {
    ExitHookEntry entry;
    {
      SignalsHeld held;
      int count = programEnd.hookCount;
      if (count == 0) break;
      entry = programEnd.hooks[count - 1];
      programEnd.hooks[count - 1] = ExitHookEntry{};
      programEnd.hookCount = count - 1;
    }
    if (entry.hook != nullptr) entry.hook(entry.context);
  }
  size_t length;
  {
    SignalsHeld held;
    length = static_cast<size_t>(programEnd.notesLength);
    programEnd.notesLength = 0;
  }
  const char* name = programEnd.notesName != nullptr ? programEnd.notesName : program_invocation_short_name;
  for (size_t start = 0; start < length;) {
    const char* end = static_cast<const char*>(std::memchr(programEnd.notes + start, '\n', length - start));
    size_t next = end != nullptr ? static_cast<size_t>(end - programEnd.notes) + 1 : length;
    WriteAllSignalSafe(STDERR_FILENO, name, std::strlen(name));
    WriteAllSignalSafe(STDERR_FILENO, ": ", 2);
    WriteAllSignalSafe(STDERR_FILENO, programEnd.notes + start, next - start);
    start = next;
  }
}

void SetEndNotesName(const char* program) { programEnd.notesName = program; }

void SayAtEnd(std::string_view line) {
  SignalsHeld held;
  size_t length = static_cast<size_t>(programEnd.notesLength);
  if (line.size() + 1 > sizeof programEnd.notes - length) return;
  std::memcpy(programEnd.notes + length, line.data(), line.size());
  programEnd.notes[length + line.size()] = '\n';
  programEnd.notesLength = static_cast<sig_atomic_t>(length + line.size() + 1);
}

// ---- the end of the program

void SetExitHandler(ExitHandler handler) { programEnd.handler = handler; }

[[noreturn]] static void FinalExit(int code) {
  if (programEnd.handler != nullptr) programEnd.handler(code);  // a test's handler throws
  _exit(code);
}

void HostExit(int code) {
  RunExitHooks();
  FinalExit(code);
}

void EndWithCode(int code) { FinalExit(code); }

void WriteAllSignalSafe(int fd, const void* bytes, size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = write(fd, next, count);
    if (written > 0) {
      next += written;
      count -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Another program left the descriptor non-blocking: wait as a
      // blocking write would.
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, 100);
    } else {
      return;  // nowhere to write to; the exit code still tells
    }
  }
}

