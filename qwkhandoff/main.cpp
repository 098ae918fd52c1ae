// QWKHANDOFF: takes the mail reader's part for STOWMAIL. It reads a QWK
// packet and lists its messages, writes the hand-off file of one of them,
// or runs STOWMAIL for each message chosen.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doshost/process/program_args.h"
#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/qwk_packet.h"
#include "qwkhandoff/selection.h"
#include "qwkhandoff/stow_runner.h"

static const char usage[] =
    "QWKHANDOFF 2.00 - Hand messages of a QWK packet to STOWMAIL\n"
    "\n"
    "Usage: qwkhandoff PACKET                     list the messages\n"
    "       qwkhandoff PACKET CONF/NUMBER         write that message's hand-off file\n"
    "                                             to standard output\n"
    "       qwkhandoff --stow DIRECTORY PACKET [SELECTION...]\n"
    "                                             archive the messages chosen\n"
    "\n"
    "PACKET is a QWK file (a ZIP file) or a directory holding its files. A\n"
    "SELECTION is CONF/NUMBER (one message) or CONF (every message of that\n"
    "conference); without one, --stow archives every message. Deleted messages\n"
    "are archived only when named one by one.\n"
    "\n"
    "Exit codes: 0 done; 64 wrong arguments; 65 damaged messages were skipped;\n"
    "66 the packet cannot be used; 67 a selection names no message; 69 no\n"
    "stowmail to run; 74 standard output cannot be written; with --stow, the\n"
    "code of the stowmail run that failed; 128 plus the signal number when a\n"
    "signal ended it.\n";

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

// The packet's name as the user gave it, without bytes that would act on the
// terminal.
static std::string packetName;

static void Say(const std::string& text) { std::fprintf(stderr, "qwkhandoff: %s\n", text.c_str()); }

static void SayAboutPacket(const std::string& text) { Say(packetName + ": " + text); }

static std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

static std::string NoSuchMessage(const Selection& selection) {
  if (selection.wholeConference) return "there is no message in conference " + Printable(selection.text);
  return "there is no message " + Printable(selection.text);
}

static std::string MessageName(const QwkMessage& message) {
  return "message " + std::to_string(message.conference) + "/" + TerminalText(message.number);
}

static int UsageError(const std::string& text) {
  Say(text);
  std::fputs("Try 'qwkhandoff --help'.\n", stderr);
  return exitUsage;
}

struct Packet {
  QwkControl control;
  std::string packetId;
  QwkMessages read;
};

// Reads and checks the whole packet; false (the fault said) when it cannot
// be used.
static bool ReadPacket(const std::string& path, Packet& packet) {
  PacketFiles files;
  std::string fault = ReadPacketFiles(path, files);
  if (!fault.empty()) {
    SayAboutPacket(fault);
    return false;
  }
  packet.control = ParseControlDat(files.controlDat);
  packet.packetId = PacketIdOf(packet.control, path);
  if (!PacketIdIsUsable(packet.packetId)) {
    SayAboutPacket("its BBS ID \"" + TerminalText(packet.packetId) + "\" cannot name an archive file");
    return false;
  }
  packet.read = ParseMessagesDat(files.messagesDat);
  for (const QwkDamage& damage : packet.read.damages) SayAboutPacket(TerminalText(damage.what));
  return true;
}

static int EndCode(const Packet& packet) { return packet.read.damages.empty() ? exitDone : exitDamaged; }

static HandoffText HandoffOf(const Packet& packet, const QwkMessage& message) {
  HandoffText handoff = BuildHandoff(packet.control, packet.packetId, message);
  if (handoff.cut) {
    SayAboutPacket(MessageName(message) + " has more than " + std::to_string(maxHandoffTextLines) +
                   " lines; only the first " + std::to_string(maxHandoffTextLines) + " are handed over");
  }
  return handoff;
}

static int ListMessages(const Packet& packet) {
  std::string out = ListHeaderLine() + "\n";
  for (const QwkMessage& message : packet.read.messages) out += ListLine(message) + "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    Say(std::string("the list cannot be written: ") + std::strerror(errno));
    return exitOutput;
  }
  return EndCode(packet);
}

static int WriteOneHandoff(const Packet& packet, const Selection& selection) {
  for (const QwkMessage& message : packet.read.messages) {
    if (!SelectionNames(selection, message)) continue;
    HandoffText handoff = HandoffOf(packet, message);
    if (std::fwrite(handoff.bytes.data(), 1, handoff.bytes.size(), stdout) != handoff.bytes.size() ||
        std::fflush(stdout) != 0) {
      Say(std::string("the hand-off file cannot be written: ") + std::strerror(errno));
      return exitOutput;
    }
    return EndCode(packet);
  }
  SayAboutPacket(NoSuchMessage(selection));
  return exitNotFound;
}

static std::string ArchiveName(const std::string& directory, const std::string& packetId) {
  bool separated = !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
  // A DOS path is shown the DOS way.
  const char* separator = directory.find('\\') != std::string::npos ? "\\" : "/";
  return directory + (separated ? "" : separator) + packetId + ".ZV";
}

static std::string Messages(size_t count) { return std::to_string(count) + (count == 1 ? " message" : " messages"); }

// A progress line on the terminal when there are this many runs or more.
constexpr size_t progressFrom = 20;

// The controlling terminal, for the progress line: it shows there even when
// standard error goes to a file. -1 when there is none.
static int OpenProgressTerminal(size_t runs) {
  if (runs < progressFrom) return -1;
  return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

static void ShowProgress(int terminal, const std::string& text) {
  if (terminal < 0) return;
  ssize_t ignored = write(terminal, text.data(), text.size());
  (void)ignored;
}

static int StowMessages(const Packet& packet, const std::string& directory, const std::vector<Selection>& selections) {
  const std::vector<QwkMessage>& messages = packet.read.messages;
  for (const Selection& selection : selections) {
    bool found = false;
    for (const QwkMessage& message : messages) found = found || SelectionNames(selection, message);
    if (!found) {
      SayAboutPacket(NoSuchMessage(selection));
      return exitNotFound;
    }
  }
  std::vector<size_t> chosen = ChooseMessages(messages, selections);
  std::string stowmail = FindStowmail();
  if (stowmail.empty()) {
    Say("there is no stowmail beside qwkhandoff or on PATH");
    return exitNoStowmail;
  }
  PrepareStowRuns();
  int progress = OpenProgressTerminal(chosen.size());

  size_t archived = 0;
  int code = EndCode(packet);
  for (size_t index : chosen) {
    const QwkMessage& message = messages[index];
    int runCode = RunStowmail(stowmail, directory, HandoffOf(packet, message).bytes);
    if (runCode != 0) {
      if (runCode < 0) {
        SayAboutPacket(MessageName(message) + ": " + Printable(stowmail) + " cannot be started: " + std::strerror(errno));
        code = exitNoStowmail;
      } else {
        SayAboutPacket(MessageName(message) + ": stowmail ended with code " + std::to_string(runCode));
        code = runCode;
      }
      break;
    }
    ++archived;
    ShowProgress(progress, "\rqwkhandoff: " + std::to_string(archived) + " of " + std::to_string(chosen.size()) +
                               " archived\x1B[K");
    if (StowRunsInterrupted()) {
      SayAboutPacket("interrupted after " + MessageName(message));
      code = exitInterrupted;
      break;
    }
  }
  if (archived > 0) ShowProgress(progress, "\r\n");
  if (progress >= 0) close(progress);
  Say(Messages(archived) + " from " + packetName + " archived in " +
      Printable(ArchiveName(directory, packet.packetId)));
  return code;
}

int main(int argc, char** argv) {
  SetProgramArgs(argc, argv);
  if (AnswerInfoArgument("QWKHANDOFF", usage)) return exitDone;
  ChooseTerminalCharset();

  bool stow = ParamStr(1) == "--stow";
  int packetArg = stow ? 3 : 1;
  if (ParamCount() < packetArg || (!stow && ParamCount() > 2)) return UsageError("wrong number of arguments");
  for (int i = 1; i <= ParamCount(); ++i) {
    if (ParamStr(i).starts_with("-") && !(stow && i == 1)) return UsageError("unknown option " + Printable(ParamStr(i)));
  }
  std::vector<Selection> selections;
  for (int i = packetArg + 1; i <= ParamCount(); ++i) {
    Selection selection{};
    if (!ParseSelection(ParamStr(i), selection)) {
      return UsageError("\"" + Printable(ParamStr(i)) + "\" is neither CONF/NUMBER nor CONF");
    }
    selections.push_back(selection);
  }
  // STOWMAIL would take an empty directory for the root of the drive.
  if (stow && ParamStr(2).empty()) return UsageError("the archive directory is empty");
  if (!stow && !selections.empty() && selections[0].wholeConference) {
    return UsageError("name one message as CONF/NUMBER to get its hand-off file");
  }

  std::string path = ParamStr(packetArg);
  packetName = Printable(path);
  Packet packet;
  if (!ReadPacket(path, packet)) return exitBadPacket;

  if (stow) return StowMessages(packet, ParamStr(2), selections);
  if (selections.empty()) return ListMessages(packet);
  return WriteOneHandoff(packet, selections[0]);
}
