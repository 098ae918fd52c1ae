// What the full-screen and the in-place console share: the terminal's
// capabilities, and the PC speaker, which a terminal has only as its bell.
#pragma once
#include "doshost/console/console_backend.h"
#include "doshost/terminal/terminal_caps.h"
#include "doshost/terminal/tty_session.h"

class TerminalBackend : public ConsoleBackend {
 public:
  explicit TerminalBackend(const TerminalCaps& terminalCaps) : caps(terminalCaps) {}

  // One ring a tone, at its start; the terminal cannot hold a pitch.
  void ToneStarted(unsigned) override {
    TtyPut(caps.bellSound);
    TtyFlush();
  }
  void Tone(unsigned, unsigned) override {}

 protected:
  const TerminalCaps& caps;
};
