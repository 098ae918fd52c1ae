// What QWKHANDOFF tells the user: one line each on standard error, and its
// exit codes.
#pragma once
#include <string>

#include "qwkhandoff/qwk_packet.h"
#include "qwkhandoff/selection.h"

enum ExitCode {
  exitDone = 0,
  exitUsage = 64,
  exitDamaged = 65,
  exitBadPacket = 66,
  exitNotFound = 67,
  exitNoStowmail = 69,
  exitOutput = 74,
  exitInterrupted = 128 + 2,
};

void Say(const std::string& text);
// text about the packet at path, the path as the user gave it shown first.
void SayAboutPacket(const std::string& path, const std::string& text);

// text without bytes that would act on the terminal.
std::string Printable(const std::string& text);

std::string MessageName(const QwkMessage& message);
std::string NoSuchMessage(const Selection& selection);

// "1 message", "2 messages".
std::string Messages(size_t count);
