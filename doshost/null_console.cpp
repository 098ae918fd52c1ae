/*
 * A console backend that never has a key and makes no sound, yet still lets the time asked of it
 * pass, so callers polling with a timeout do not spin.
 */
#include "doshost/null_console.h"

#include <poll.h>

#include "doshost/host_clock.h"
#include "doshost/tty_session.h"

namespace {

// Sleeps until the time is up or a signal comes (SIGINT is Ctrl-Break).
void SleepUntilSignal(int timeoutMs) {
  pollfd wake{TtyWakeFd(), POLLIN, 0};
  if (wake.fd < 0) {
    SleepMs(timeoutMs < 0 ? 1000u : static_cast<unsigned>(timeoutMs));
    return;
  }
  if (poll(&wake, 1, timeoutMs) > 0) DrainTtyWake();
}

class NoConsole final : public ConsoleBackend {
 public:
  bool PollKey(int timeoutMs, PcKey&) override {
    if (timeoutMs != 0 && !breakRequested) SleepUntilSignal(timeoutMs);
    return false;
  }
  void Tone(unsigned, unsigned) override {}
  void Wait(unsigned milliseconds) override {
    const int64_t end = MonotonicMs() + milliseconds;
    // A wake that is not a break ends only one sleep; the rest is measured against the fixed end,
    // so 500 ms interrupted after 200 sleeps 300 more.
    for (int64_t left = milliseconds; left > 0 && !breakRequested; left = end - MonotonicMs()) {
      SleepUntilSignal(static_cast<int>(left));
    }
  }
};

}  // namespace

ConsoleBackend* NullConsole() {
  static NoConsole none;
  return &none;
}
