// QWKHANDOFF: takes the mail reader's part for STOWMAIL. It reads a QWK
// packet and lists its messages, writes the hand-off file of one of them,
// or runs STOWMAIL for each message chosen.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/standard_descriptors.h"
#include "qwkhandoff/arguments.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/packet_list.h"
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
    "       qwkhandoff --stow DIRECTORY [--again] [--charset NAME] PACKET...\n"
    "                  [SELECTION...]\n"
    "                                   archive the messages chosen\n"
    "       qwkhandoff --export mbox ARCHIVE.ZV [FILE]\n"
    "       qwkhandoff --export maildir ARCHIVE.ZV DIRECTORY\n"
    "                                   the archive's messages as mail\n"
    "       qwkhandoff -h | --help | --version\n"
    "\n"
    "PACKET is a QWK file (a ZIP file) or a directory holding its files, or a\n"
    "reply packet (BBSID.REP, or a directory) holding BBSID.MSG. A SELECTION\n"
    "is CONF/NUMBER (one message) or CONF (every message of that conference);\n"
    "CONF may be the conference's name from CONTROL.DAT ('Tech Talk/123'),\n"
    "without regard to case. Without one, --stow archives every message.\n"
    "Deleted messages are archived only when named one by one. With --stow,\n"
    "every word naming an existing file or directory is a packet (*.QWK\n"
    "works), the rest are selections for each; each packet goes into its own\n"
    "archive, with a summary line each, and the exit code is the worst.\n"
    "\n"
    "The list fits the terminal (80 columns when standard output is none;\n"
    "no row is wider from 26 columns on): From, To and Subject are shortened\n"
    "first, a cut one ending in a mark, then Time, To, St and Date are left\n"
    "out, in this order; the conference's name (Area) shows only where the\n"
    "fields leave room. --wide shows every field whole. After the status, u\n"
    "marks a message read as UTF-8 without being told, l one read by its own\n"
    "character set label, D one marked deleted.\n"
    "\n"
    "Each message is read by its own label (HEADERS.DAT's Utf8 key, a CHRS or\n"
    "CHARSET kludge: CP437, LATIN-1, CP850, CP866, UTF-8, ...), else in the\n"
    "--charset NAME given, else as UTF-8 when its text is UTF-8 (with a\n"
    "character of more than one byte), else byte for byte as code page 437;\n"
    "CONTROL.DAT by the last three. NAME is cp437 (the bytes as they are),\n"
    "latin1, utf-8, or any name iconv knows. A character code page 437 lacks\n"
    "becomes \"?\", and how many did in which message is said. To, From and\n"
    "Subject are read whole from HEADERS.DAT and extended-QWK lines; the\n"
    "hand-off file keeps 25 characters of each.\n"
    "\n"
    "--stow first checks that DIRECTORY exists and can be written. A message\n"
    "whose whole block, byte for byte, is in the archive already is not\n"
    "archived again, and counted; --again archives it anyway. On a terminal's\n"
    "standard error a progress line counts 20 messages or more.\n"
    "\n"
    "--export writes each message block of a STOWMAIL archive as a mail\n"
    "message in UTF-8: into an mbox (mboxrd) on standard output, or into FILE,\n"
    "which is replaced only when the whole mbox is written; or into the Maildir\n"
    "DIRECTORY, made if missing, where a message already there is left as it\n"
    "is, so a second export adds only the new ones. Text of the archive that\n"
    "is no whole block is named with its byte offsets and left out (exit 65).\n"
    "\n"
    "Options may stand anywhere, before a -- that ends them; --stow=DIRECTORY\n"
    "and --charset=NAME work too; an unknown one, or a word too many, is\n"
    "refused. -h, --help and --version read no file.\n"
    "\n"
    "Exit codes: 0 done; 64 wrong arguments; 65 damaged messages were skipped;\n"
    "66 the packet cannot be used; 67 a selection names no message or no\n"
    "conference; 69 no stowmail to run; 74 standard output cannot be written;\n"
    "with --stow, 3 or 5 when DIRECTORY is missing or cannot be written, and\n"
    "the code of the stowmail run that failed (2 file not found, 3 path not\n"
    "found, 5 access denied, 100 read error, 101 disk full, 150 and up a\n"
    "device fault, 255 Ctrl-Break); 128 plus the signal number when a signal\n"
    "ended it. With --export, 66 the archive cannot be read, 74 the export\n"
    "cannot be written.\n";

static const char usageLine[] =
    "qwkhandoff [--wide] [--charset NAME] PACKET [CONF/NUMBER] | "
    "--stow DIRECTORY [--again] [--charset NAME] PACKET... [SELECTION...] | "
    "--export mbox|maildir ARCHIVE.ZV [TARGET]";

// True only when all bytes were taken and the flush succeeded. The flush belongs to the check,
// because fwrite may merely fill the buffer and a full disk would show later. The length is given,
// so a zero byte, such as a message status of 0, does not end the output.
static bool WriteOut(const std::string& bytes, const char* what) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return true;
  Say(std::string(what) + " cannot be written: " + std::strerror(errno));
  return false;
}

static int WriteOneHandoff(const Packet& packet, std::vector<Selection> selections) {
  if (!ResolveSelections(packet, selections)) return exitNotFound;
  const Selection& selection = selections[0];
  if (selection.wholeConference) {
    return RefuseArguments("qwkhandoff", "name one message as CONF/NUMBER to get its hand-off file", usageLine);
  }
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
  SayAboutPacket(packet.path, NoSuchMessage(selection));
  return exitNotFound;
}

// Each packet into its own archive, one summary line each. A failure of
// the directory or of a STOWMAIL run, or an interruption, ends the work
// with its code; else the code is the highest of the packets'.
//
// A reply packet has no CONTROL.DAT: it takes the conference names of a
// packet of its BBS stowed before it in the run (*.QWK comes before *.REP),
// so that a selection by name holds for both.
static int StowPackets(const Arguments& arguments) {
  int worst = exitDone;
  std::vector<std::pair<std::string, std::vector<QwkConference>>> names;  // BBS ID -> conferences
  for (const std::string& path : arguments.packets) {
    Packet packet;
    HostFailure unusable = ReadPacket(path, arguments.charset, packet);
    if (unusable.Failed()) {
      SayAboutPacket(path, unusable.found);
      worst = std::max(worst, static_cast<int>(exitBadPacket));
      continue;
    }
    for (const auto& [id, conferences] : names) {
      if (packet.reply && id == packet.packetId) packet.control.conferences = conferences;
    }
    if (!packet.reply) names.emplace_back(packet.packetId, packet.control.conferences);
    StowOutcome outcome = StowMessages(packet, arguments.directory, arguments.selections, arguments.again);
    if (outcome.stop) return outcome.code;
    worst = std::max(worst, outcome.code);
  }
  return worst;
}

// Not the DOS programs' start: Ctrl-C and the other signals keep their
// ordinary meaning here, and each STOWMAIL run answers them itself.
int main(int argc, char** argv) {
  GuardStandardDescriptors();
  SetProgramArgs(argc, argv);
  // What it says on standard error goes out as the other programs' lines
  // do; its failures end it with its own exit codes.
  SetFailureWords("qwkhandoff", nullptr);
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
  if (arguments.work == Work::Export) return ExportArchive(arguments.exporting);
  if (!arguments.charset.empty() && !CharsetIsKnown(arguments.charset)) {
    return RefuseArguments("qwkhandoff", "iconv knows no character set " + Printable(arguments.charset), usageLine);
  }
  ChooseTerminalCharset();
  if (arguments.work == Work::Stow) return StowPackets(arguments);
  if (arguments.work == Work::List) return ListPacket(arguments.packets[0], arguments.charset, arguments.wide);

  Packet packet;
  HostFailure unusable = ReadPacket(arguments.packets[0], arguments.charset, packet);
  if (unusable.Failed()) {
    SayAboutPacket(arguments.packets[0], unusable.found);
    return exitBadPacket;
  }
  return WriteOneHandoff(packet, arguments.selections);
}
