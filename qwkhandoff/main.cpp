// QWKHANDOFF: takes the mail reader's part for STOWMAIL. It reads a QWK
// packet and lists its messages, writes the hand-off file of one of them,
// or runs STOWMAIL for each message chosen.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "doshost/process/program_args.h"
#include "doshost/process/standard_descriptors.h"
#include "qwkhandoff/arguments.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_reading.h"
#include "qwkhandoff/reports.h"
#include "qwkhandoff/stow_mode.h"

static const char usage[] =
    "QWKHANDOFF 2.00 - Hand messages of a QWK packet to STOWMAIL\n"
    "\n"
    "Usage: qwkhandoff [--wide] [--charset NAME] PACKET\n"
    "                                   list the messages\n"
    "       qwkhandoff [--charset NAME] PACKET CONF/NUMBER\n"
    "                                   write that message's hand-off file to\n"
    "                                   standard output\n"
    "       qwkhandoff --stow DIRECTORY [--again] [--charset NAME] PACKET\n"
    "                  [SELECTION...]\n"
    "                                   archive the messages chosen\n"
    "       qwkhandoff -h | --help | --version\n"
    "\n"
    "PACKET is a QWK file (a ZIP file) or a directory holding its files. A\n"
    "SELECTION is CONF/NUMBER (one message) or CONF (every message of that\n"
    "conference); without one, --stow archives every message. Deleted messages\n"
    "are archived only when named one by one.\n"
    "\n"
    "The list fits the terminal (80 columns when standard output is none;\n"
    "no row is wider from 26 columns on): From, To and Subject are shortened\n"
    "first, a cut one ending in a mark, then Time, To, St and Date are left\n"
    "out, in this order. --wide shows every field whole. After the status, u\n"
    "marks a message read as UTF-8 without --charset, D one marked deleted.\n"
    "\n"
    "Without --charset, each message whose text is UTF-8 (with a character of\n"
    "more than one byte) is read as UTF-8 and turned into code page 437; any\n"
    "other is taken byte for byte as code page 437; CONTROL.DAT likewise.\n"
    "--charset NAME reads the whole packet in NAME: cp437 (the bytes as they\n"
    "are), latin1, utf-8, or any name iconv knows. A character code page 437\n"
    "lacks becomes \"?\", and how many did in which message is said.\n"
    "\n"
    "--stow first checks that DIRECTORY exists and can be written. A message\n"
    "whose whole block, byte for byte, is in the archive already is not\n"
    "archived again, and counted; --again archives it anyway.\n"
    "\n"
    "Options may stand anywhere; an unknown one is refused. -h, --help and\n"
    "--version read no file.\n"
    "\n"
    "Exit codes: 0 done; 64 wrong arguments; 65 damaged messages were skipped;\n"
    "66 the packet cannot be used; 67 a selection names no message; 69 no\n"
    "stowmail to run; 74 standard output cannot be written; with --stow, 3 or\n"
    "5 when DIRECTORY is missing or cannot be written, and the code of the\n"
    "stowmail run that failed (2 file not found, 3 path not found, 5 access\n"
    "denied, 100 read error, 101 disk full, 150 and up a device fault, 255\n"
    "Ctrl-Break); 128 plus the signal number when a signal ended it.\n";

static const char usageLine[] =
    "qwkhandoff [--wide] [--charset NAME] PACKET [CONF/NUMBER] | "
    "--stow DIRECTORY [--again] [--charset NAME] PACKET [SELECTION...]";

static bool WriteOut(const std::string& bytes, const char* what) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return true;
  Say(std::string(what) + " cannot be written: " + std::strerror(errno));
  return false;
}

static int ListMessages(const Packet& packet, bool wide) {
  const std::vector<QwkMessage>& messages = packet.read.messages;
  std::vector<size_t> all(messages.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  SayWhatBecameQuestionMarks(packet, all, false);
  ListWidths widths = wide ? WideListWidths() : FitListWidths(messages, ListColumns());
  std::string out = ListHeaderLine(widths) + "\n";
  for (const QwkMessage& message : messages) out += ListLine(message, widths) + "\n";
  if (!WriteOut(out, "the list")) return exitOutput;
  return EndCode(packet);
}

static int WriteOneHandoff(const Packet& packet, const Selection& selection) {
  for (size_t i = 0; i < packet.read.messages.size(); ++i) {
    const QwkMessage& message = packet.read.messages[i];
    if (!SelectionNames(selection, message)) continue;
    SayWhatBecameQuestionMarks(packet, {i}, true);
    // On a terminal the message's control bytes are shown, not obeyed; into
    // a file or a pipe the hand-off goes byte for byte.
    std::string bytes = HandoffOf(packet, message).bytes;
    if (isatty(STDOUT_FILENO)) bytes = TerminalLines(bytes);
    if (!WriteOut(bytes, "the hand-off file")) return exitOutput;
    return EndCode(packet);
  }
  SayAboutPacket(NoSuchMessage(selection));
  return exitNotFound;
}

// Not the DOS programs' start: Ctrl-C and the other signals keep their
// ordinary meaning here, and each STOWMAIL run answers them itself.
int main(int argc, char** argv) {
  GuardStandardDescriptors();
  SetProgramArgs(argc, argv);
  std::vector<std::string> words;
  for (int i = 1; i <= ParamCount(); ++i) words.push_back(ParamStr(i));
  Arguments arguments;
  ArgumentsRead read = ReadArguments(words, arguments);
  switch (read.verdict) {
    case ArgumentsVerdict::Help: ShowUsage(usage); return exitDone;
    case ArgumentsVerdict::Version: ShowVersion("QWKHANDOFF"); return exitDone;
    case ArgumentsVerdict::Wrong: return RefuseArguments("qwkhandoff", read.fault, usageLine);
    case ArgumentsVerdict::Go: break;
  }
  if (!arguments.charset.empty() && !CharsetIsKnown(arguments.charset)) {
    return RefuseArguments("qwkhandoff", "iconv knows no character set " + Printable(arguments.charset), usageLine);
  }
  ChooseTerminalCharset();

  NamePacket(arguments.packet);
  Packet packet;
  HostFailure unusable = ReadPacket(arguments.packet, arguments.charset, packet);
  if (unusable.Failed()) {
    SayAboutPacket(unusable.found);
    return exitBadPacket;
  }

  switch (arguments.work) {
    case Work::List: return ListMessages(packet, arguments.wide);
    case Work::Handoff: return WriteOneHandoff(packet, arguments.selections[0]);
    case Work::Stow: return StowMessages(packet, arguments.directory, arguments.selections, arguments.again);
  }
  return exitDone;
}
