#include "qwkhandoff/reports.h"

#include <cstdio>

#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "qwkhandoff/message_list.h"

void Say(const std::string& text) { Notice(text); }

void SayAboutPacket(const std::string& path, const std::string& text) { Say(Printable(path) + ": " + text); }

std::string Printable(const std::string& text) { return PrintableWord(text); }

std::string MessageName(const QwkMessage& message) {
  return "message " + std::to_string(message.conference) + "/" + TerminalText(message.number);
}

std::string NoSuchMessage(const Selection& selection) {
  if (selection.wholeConference) return "there is no message in conference " + Printable(selection.text);
  return "there is no message " + Printable(selection.text);
}

std::string Messages(size_t count) { return std::to_string(count) + (count == 1 ? " message" : " messages"); }
