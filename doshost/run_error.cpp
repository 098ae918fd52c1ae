#include "doshost/run_error.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

int DosErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case ENOENT:
      return ErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:  // a name that cannot be followed to its end is a path not found
      return ErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return ErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:  // a file in use
      return ErrAccessDenied;
    case EROFS:
      return ErrWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrDiskWrite;
    case ENOMEM:
      return ErrHeapOverflow;
    case EIO:
    default:
      // Whatever else the host reports is a fault of the device or the
      // system, not of the program's request: DOS calls that a general failure.
      return ErrGeneralFailure;
  }
}

ErrorLocation LocationOf(const std::source_location& where) {
  const char* name = where.file_name();
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  uint32_t hash = 2166136261u;
  for (const char* p = base; *p != '\0'; ++p) {
    hash ^= static_cast<uint8_t>(*p);
    hash *= 16777619u;
  }
  return ErrorLocation{static_cast<uint16_t>(hash & 0xFFFF), static_cast<uint16_t>(where.line() & 0xFFFF)};
}

static char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

static char* PutHex4(char* out, uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = digits[(value >> shift) & 0xF];
  return out;
}

// Written by hand, without snprintf, so that it is safe wherever a program ends.
int FormatRunErrorReport(int code, ErrorLocation at, char* out) {
  unsigned number = static_cast<unsigned>(code < 0 ? -code : code) % 1000;
  char* p = PutText(out, "Runtime error ");
  *p++ = static_cast<char>('0' + number / 100);
  *p++ = static_cast<char>('0' + number / 10 % 10);
  *p++ = static_cast<char>('0' + number % 10);
  p = PutText(p, " at ");
  p = PutHex4(p, at.segment);
  *p++ = ':';
  p = PutHex4(p, at.offset);
  p = PutText(p, ".\r\n");
  *p = '\0';
  return static_cast<int>(p - out);
}

// ---- the exit hooks: a fixed array, so that running them needs no storage
// and is safe in a signal handler. Signals are held off while the array changes.

constexpr int maxExitHooks = 16;
static ExitHook exitHooks[maxExitHooks];
static volatile sig_atomic_t exitHookCount = 0;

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

void AddExitHook(ExitHook hook) {
  if (hook == nullptr) return;
  SignalsHeld held;
  int count = exitHookCount;
  for (int i = 0; i < count; ++i)
    if (exitHooks[i] == hook) return;
  if (count == maxExitHooks) return;  // the programs register a handful
  exitHooks[count] = hook;
  exitHookCount = count + 1;
}

void RemoveExitHook(ExitHook hook) {
  SignalsHeld held;
  int count = exitHookCount;
  for (int i = 0; i < count; ++i) {
    if (exitHooks[i] != hook) continue;
    for (int j = i; j + 1 < count; ++j) exitHooks[j] = exitHooks[j + 1];
    exitHooks[count - 1] = nullptr;
    exitHookCount = count - 1;
    return;
  }
}

// Each hook is taken off the list before it runs, so a hook runs at most once
// even when an end interrupts another end (a signal during a failure report).
void RunExitHooks() {
  for (;;) {
    ExitHook hook = nullptr;
    {
      SignalsHeld held;
      int count = exitHookCount;
      if (count == 0) return;
      hook = exitHooks[count - 1];
      exitHooks[count - 1] = nullptr;
      exitHookCount = count - 1;
    }
    if (hook != nullptr) hook();
  }
}

// ---- the end of the program

static ExitHandler exitHandler = nullptr;

void SetExitHandler(ExitHandler handler) { exitHandler = handler; }

[[noreturn]] static void FinalExit(int code) {
  if (exitHandler != nullptr) exitHandler(code);  // a test's handler throws
  _exit(code);
}

void HostExit(int code) {
  RunExitHooks();
  FinalExit(code);
}

static void WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report to; the exit code still tells
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void RunError(int code, std::source_location where) {
  // The hooks give the terminal back first, so the report is not drawn over.
  RunExitHooks();
  char report[48];
  int length = FormatRunErrorReport(code, LocationOf(where), report);
  WriteAll(STDOUT_FILENO, report, static_cast<size_t>(length));
  FinalExit(code);
}
