#include "doshost/console/null_console.h"

#include "doshost/process/ending_signals.h"

namespace {

// Waits sleep until the time is up or a signal comes (SIGINT is Ctrl-Break).
class NoConsole final : public ConsoleBackend {
 public:
  bool PollKey(int timeoutMs, PcKey&) override {
    if (timeoutMs != 0 && !breakRequested) SleepUntilSignal(timeoutMs);
    return false;
  }
  void Tone(unsigned, unsigned) override {}
  void Wait(unsigned milliseconds) override { SleepUnlessBreak(milliseconds); }
};

}  // namespace

ConsoleBackend* NullConsole() {
  static NoConsole none;
  return &none;
}
