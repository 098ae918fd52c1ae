// DOSHOST_FAULT, the outside handle of the fault seam, read before main
// once the seam is in (fault_seam.cpp) by the test build's programs and the
// tests (the installed programs have no seam at all).
#include <cstdlib>
#include <cstring>
#include <string>

#include "doshost/calls/fault_seam.h"
#include "doshost/process/failure_report.h"

static bool ParseOp(const char* text, size_t length, HostOp& op) {
  for (int i = 0; i < static_cast<int>(HostOp::Count); ++i) {
    const char* name = HostOpName(static_cast<HostOp>(i));
    if (std::strlen(name) == length && std::strncmp(name, text, length) == 0) {
      op = static_cast<HostOp>(i);
      return true;
    }
  }
  return false;
}

static bool ParsePositive(const char* text, size_t length, int& value) {
  if (length == 0 || length > 9) return false;
  value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value > 0;
}

// One fault "op:nth:errno" or "op:nth:kill"; several may be given,
// separated by commas.
static bool ParseFault(const char* text, size_t length) {
  const char* firstColon = static_cast<const char*>(std::memchr(text, ':', length));
  if (firstColon == nullptr) return false;
  size_t opLength = static_cast<size_t>(firstColon - text);
  const char* rest = firstColon + 1;
  size_t restLength = length - opLength - 1;
  const char* secondColon = static_cast<const char*>(std::memchr(rest, ':', restLength));
  if (secondColon == nullptr) return false;
  size_t nthLength = static_cast<size_t>(secondColon - rest);
  HostOp op;
  int nth;
  int hostErrno;
  const char* last = secondColon + 1;
  size_t lastLength = restLength - nthLength - 1;
  bool kill = lastLength == 4 && std::strncmp(last, "kill", 4) == 0;
  if (kill) hostErrno = killedByFault;
  if (!ParseOp(text, opLength, op) || !ParsePositive(rest, nthLength, nth) ||
      (!kill && !ParsePositive(last, lastLength, hostErrno)))
    return false;
  InjectHostFault(op, nth, hostErrno);
  return true;
}

// DOSHOST_TONE_MS: the most a tone is waited for (the tests' short tones).
static void LimitTonesFromEnvironment() {
  const char* setting = std::getenv("DOSHOST_TONE_MS");
  if (setting == nullptr) return;
  int limit = 0;
  if (std::strcmp(setting, "0") == 0 || ParsePositive(setting, std::strlen(setting), limit)) {
    hostToneLimitMs = limit;
  } else {
    Notice(std::string("DOSHOST_TONE_MS: \"") + setting + "\" is no number of milliseconds; ignored");
  }
}

void InjectHostFaultFromEnvironment() {
  LimitTonesFromEnvironment();
  const char* setting = std::getenv("DOSHOST_FAULT");
  if (setting == nullptr) return;
  const char* start = setting;
  for (;;) {
    const char* end = std::strchr(start, ',');
    size_t length = end == nullptr ? std::strlen(start) : static_cast<size_t>(end - start);
    if (length > 0 && !ParseFault(start, length))
      Notice("DOSHOST_FAULT: \"" + std::string(start, length) + "\" is not op:nth:errno or op:nth:kill; ignored");
    if (end == nullptr) break;
    start = end + 1;
  }
}
