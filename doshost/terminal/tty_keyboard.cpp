#include "doshost/terminal/tty_keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "doshost/console/console_backend.h"
#include "doshost/process/host_clock.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "doshost/terminal/tty_session.h"
#include "doshost/process/ending_signals.h"

namespace {

// The keys of this run's terminal: the decoder and the keys it gave that
// the program has not taken yet.
struct TtyKeyboard {
  KeyDecoder decoder;
  std::deque<PcKey> queue;
};
// Made at its first use: its queue takes storage when it is made, which a
// run that never reads the terminal need not spend at its start.
TtyKeyboard& Keyboard() {
  static TtyKeyboard keyboard;
  return keyboard;
}

void Accept(const std::vector<PcKey>& keys) {
  for (const PcKey& key : keys) {
    if (key.ctrlBreak) {
      breakRequested = 1;
      Keyboard().queue.clear();
      return;  // what came with it goes too: the program ends
    }
    Keyboard().queue.push_back(key);
  }
}

// Reads what the terminal has; a terminal that hung up ends the program as
// SIGHUP would (it may be ignored, and there is nothing left to wait for).
void ReadTerminal(short events, int64_t now) {
  std::vector<PcKey> keys;
  if (events & POLLIN) {
    uint8_t buf[256];
    ssize_t n = read(TtyFd(), buf, sizeof buf);
    if (n > 0) {
      FeedKeyBytes(Keyboard().decoder, std::span(buf, static_cast<size_t>(n)), now, keys);
      Accept(keys);
      return;
    }
    if (n < 0 && errno != EIO) return;
    if (n == 0 && !(events & POLLHUP)) return;  // an end-of-file key on a cooked terminal
  } else if (!(events & (POLLHUP | POLLERR | POLLNVAL))) {
    return;
  }
  HostExit(128 + SIGHUP);
}

}  // namespace

void InitTtyKeyboard(bool rawCtrlC, bool utf8Locale, int escDelayMs) {
  Keyboard().decoder = KeyDecoder{};
  InitKeyDecoder(Keyboard().decoder);
  Keyboard().decoder.rawCtrlC = rawCtrlC;
  Keyboard().decoder.utf8 = utf8Locale;
  Keyboard().decoder.escDelayMs = escDelayMs;
  Keyboard().queue.clear();
}

KeyDecoder& TtyKeyDecoder() { return Keyboard().decoder; }

TtyEvent WaitForTtyInput(int timeoutMs, bool untilKey) {
  const int64_t start = MonotonicMs();
  for (;;) {
    if (breakRequested) return TtyEvent::Break;
    if (untilKey && !Keyboard().queue.empty()) return TtyEvent::Key;
    int64_t now = MonotonicMs();
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = start + timeoutMs - now;
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    // The one timer: a lone Esc, or an unfinished sequence, waiting for its end.
    int escWait = KeyDecoderTimeoutMs(Keyboard().decoder, now);
    if (escWait >= 0 && (wait < 0 || escWait < wait)) wait = escWait;
    pollfd fds[2] = {{TtyFd(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    int ready = poll(fds, 2, wait);
    now = MonotonicMs();
    bool signalled = false;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      DrainSignalWake();
      signalled = true;
    }
    if (ready > 0) ReadTerminal(fds[0].revents, now);
    std::vector<PcKey> keys;
    ExpireKeyBytes(Keyboard().decoder, now, keys);
    Accept(keys);
    if (breakRequested) return TtyEvent::Break;
    if (untilKey && !Keyboard().queue.empty()) return TtyEvent::Key;
    if (signalled) return TtyEvent::Signal;
    if (timeoutMs >= 0 && now - start >= timeoutMs) return TtyEvent::TimeUp;
  }
}

bool TakeTtyKey(PcKey& key) {
  if (Keyboard().queue.empty()) return false;
  key = Keyboard().queue.front();
  Keyboard().queue.pop_front();
  return true;
}

void DropTtyKeys() { Keyboard().queue.clear(); }

size_t TtyKeysWaiting() { return Keyboard().queue.size(); }

size_t HoldTypeAheadToBuffer() {
  if (Keyboard().queue.size() <= typeAheadKeys) return 0;
  size_t refused = Keyboard().queue.size() - typeAheadKeys;
  Keyboard().queue.resize(typeAheadKeys);
  return refused;
}

int EscDelayFromEnvironment() {
  const char* s = std::getenv("ESCDELAY");
  if (s == nullptr || *s == '\0') return 25;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < 0 || v > 10000) return 25;
  return static_cast<int>(v);
}
