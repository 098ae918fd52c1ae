#include "qwkhandoff/stow_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "doshost/errors/dos_errors.h"
#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"
#include "doshost/process/failure_words.h"
#include "qwkhandoff/archived_blocks.h"
#include "qwkhandoff/message_list.h"
#include "qwkhandoff/reports.h"
#include "qwkhandoff/stow_cache.h"
#include "qwkhandoff/stow_runner.h"

std::string StowmailCodeMeaning(int code) {
  // STOWMAIL's own codes first; the rest are DOS error numbers.
  switch (code) {
    case 0: return {};
    case 1: return "it found no reader active";
    case ErrInvalidNumber: return "the hand-off file's line count is no number";
    case 255: return "Ctrl-Break";
    default: break;
  }
  if (const char* name = WordsOfDosError(code).code) return name;
  if (code > ErrWriteProtected && code < ErrGeneralFailure) return "device fault";
  if (code > 128 && code < 128 + 65) return std::string("ended by the signal ") + strsignal(code - 128);
  return "unknown code";
}

static ArchivePlace RefusedPlace(int code, const std::string& reason) { return ArchivePlace{{}, code, reason}; }

// Whether a new file can be made in the directory: an unnamed one, so that
// nothing is left behind.
static int DirectoryWriteFault(const std::string& hostDirectory) {
  int fd = HostOpen(hostDirectory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    HostClose(fd);
    return 0;
  }
  int fault = errno;
  // A file system without unnamed files: the permissions tell.
  if (fault == EOPNOTSUPP || fault == EISDIR || fault == EINVAL) {
    return HostAccess(hostDirectory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  }
  return fault;
}

ArchivePlace FindArchivePlace(const std::string& directory, const std::string& packetId) {
  // As STOWMAIL makes the path: a backslash after the directory unless it
  // ends in one.
  std::string dosArchive = directory + (directory.back() == '\\' ? "" : "\\") + packetId + ".ZV";
  std::string hostArchive;
  if (ResolveDosPath(dosArchive, hostArchive) != 0) {
    std::string hostDirectory;
    struct stat info {};
    if (ResolveDosPath(directory, hostDirectory) != 0 || HostStat(hostDirectory.c_str(), &info) != 0) {
      return RefusedPlace(ErrPathNotFound, "the archive directory does not exist");
    }
    if (!S_ISDIR(info.st_mode)) return RefusedPlace(ErrPathNotFound, "the archive directory is not a directory");
    return RefusedPlace(ErrPathNotFound, "the archive's path is too long");
  }
  std::string hostDirectory = DirectoryOf(hostArchive);
  struct stat info {};
  if (HostStat(hostDirectory.c_str(), &info) != 0) return RefusedPlace(ErrPathNotFound, "the archive directory does not exist");
  if (!S_ISDIR(info.st_mode)) return RefusedPlace(ErrPathNotFound, "the archive directory is not a directory");
  int fault = DirectoryWriteFault(hostDirectory);
  if (fault != 0) {
    return RefusedPlace(DosErrorFromErrno(fault), std::string("the archive directory cannot be written: ") +
                                                 std::strerror(fault));
  }
  return ArchivePlace{hostArchive, 0, {}};
}

std::string ArchiveName(const std::string& directory, const std::string& packetId) {
  // C:\MAIL and MYBBS give C:\MAIL\MYBBS.ZV, /mail gives /mail/MYBBS.ZV, and a directory that ends
  // in either slash gets no second one. The result is for showing; the archive is searched by its
  // host path.
  bool separated = !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
  // A DOS path is shown the DOS way.
  const char* separator = directory.find('\\') != std::string::npos ? "\\" : "/";
  return directory + (separated ? "" : separator) + packetId + ".ZV";
}

static std::string ReadBy(size_t count, const std::string& how) { return "; " + std::to_string(count) + " read " + how; }

std::string StowSummary(size_t archived, size_t chosen, size_t alreadyThere, const RuleCounts& rules,
                        const std::string& packetPath, const std::string& archiveName) {
  std::string from = " from " + Printable(packetPath);
  std::string summary;
  if (chosen == 0) {
    summary = "no message" + from + " to archive in " + archiveName;
  } else if (archived == 0 && chosen == 1) {
    summary = "the message" + from + " was not archived in " + archiveName;
  } else if (archived == 0) {
    summary = "none of the " + Messages(chosen) + from + " was archived in " + archiveName;
  } else if (archived == chosen) {
    summary = Messages(archived) + from + " archived in " + archiveName;
  } else {
    summary = std::to_string(archived) + " of " + Messages(chosen) + from + " archived in " + archiveName;
  }
  if (alreadyThere > 0) summary += "; " + std::to_string(alreadyThere) + " already archived";
  if (rules.label > 0) {
    summary += ReadBy(rules.label, rules.label == 1 ? "by its own character set label" : "by their own character set labels");
  }
  if (rules.option > 0) summary += ReadBy(rules.option, "as " + Printable(rules.optionName));
  if (rules.utf8 > 0) summary += ReadBy(rules.utf8, "as UTF-8");
  return summary;
}

RuleCounts CountRules(const Packet& packet, const std::vector<size_t>& chosen) {
  RuleCounts rules;
  rules.optionName = packet.charset;
  for (size_t index : chosen) {
    switch (packet.read.messages[index].charsetRule) {
      case CharsetRule::Label: ++rules.label; break;
      case CharsetRule::Option: ++rules.option; break;
      case CharsetRule::Utf8Check: ++rules.utf8; break;
      case CharsetRule::AsIs: break;
    }
  }
  return rules;
}

// A progress line on standard error, when it is a terminal, for this many
// runs or more; a new one at most every quarter second.
constexpr size_t progressFrom = 20;
constexpr auto progressEvery = std::chrono::milliseconds(250);

struct Progress {
  bool shown = false;
  bool wanted = false;
  std::chrono::steady_clock::time_point last{};
};

static void ShowProgress(Progress& progress, size_t archived, size_t chosen, size_t alreadyThere, bool last) {
  if (!progress.wanted) return;
  auto now = std::chrono::steady_clock::now();
  if (!last && progress.shown && now - progress.last < progressEvery) return;
  progress.shown = true;
  progress.last = now;
  std::string text = "\rqwkhandoff: " + std::to_string(archived) + " of " + std::to_string(chosen) + " archived";
  if (alreadyThere > 0) text += ", " + std::to_string(alreadyThere) + " already archived";
  text += "\x1B[K";
  ssize_t ignored = HostWrite(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

// The progress line gives way to what is said next.
static void EndProgress(const Progress& progress) {
  if (!progress.shown) return;
  ssize_t ignored = HostWrite(STDERR_FILENO, "\r\n", 2);
  (void)ignored;
}

static bool EverySelectionNamesAMessage(const Packet& packet, const std::vector<Selection>& selections) {
  const std::vector<QwkMessage>& messages = packet.read.messages;
  for (const Selection& selection : selections) {
    bool found = false;
    for (const QwkMessage& message : messages) found = found || SelectionNames(selection, message);
    if (!found) {
      SayAboutPacket(packet.path, NoSuchMessage(selection));
      return false;
    }
  }
  return true;
}

std::string ConferenceNames(const QwkControl& control) {
  if (control.conferences.empty()) return "it names no conferences";
  std::string names = "its conferences are ";
  for (size_t i = 0; i < control.conferences.size(); ++i) {
    if (i > 0) names += ", ";
    names += std::to_string(control.conferences[i].number) + " \"" + TerminalText(control.conferences[i].name) + "\"";
  }
  return names;
}

bool ResolveSelections(const Packet& packet, std::vector<Selection>& selections) {
  std::string unknown;
  if (ResolveConferenceNames(packet.control.conferences, selections, unknown)) return true;
  SayAboutPacket(packet.path, "there is no conference named \"" + Printable(unknown) + "\"; " + ConferenceNames(packet.control));
  return false;
}

StowOutcome StowMessages(const Packet& packet, const std::string& directory, std::vector<Selection> selections,
                         bool again) {
  const std::vector<QwkMessage>& messages = packet.read.messages;
  if (!ResolveSelections(packet, selections)) return {exitNotFound, false};
  if (!EverySelectionNamesAMessage(packet, selections)) return {exitNotFound, false};
  std::vector<size_t> chosen = ChooseMessages(messages, selections);
  std::string stowmail = FindStowmail();
  if (stowmail.empty()) {
    Say("there is no stowmail beside qwkhandoff or on PATH");
    return {exitNoStowmail, true};
  }
  std::string archiveName = Printable(ArchiveName(directory, packet.packetId));
  ArchivePlace place = FindArchivePlace(directory, packet.packetId);
  if (place.code != 0) {
    Say(Printable(directory) + ": " + place.reason + "; nothing archived");
    return {place.code, true};
  }
  BlockSearch archived;
  if (!again) {
    for (size_t index : chosen) {
      archived.blocks.push_back(StowedBlockOf(BuildHandoff(packet.control, packet.packetId, messages[index]).bytes));
    }
    int fault = FindArchivedBlocksCached(place.hostArchive, archived);
    if (fault != 0) {
      Say(archiveName + ": the archive cannot be read: " + std::strerror(fault) + "; nothing archived");
      return {DosErrorFromErrno(fault), true};
    }
  }
  SayWhatBecameQuestionMarks(packet, chosen, true);
  PrepareStowRuns();
  Progress progress;
  progress.wanted = chosen.size() >= progressFrom && isatty(STDERR_FILENO);

  size_t stowed = 0;
  size_t alreadyThere = 0;
  StowOutcome outcome{EndCode(packet), false};
  for (size_t n = 0; n < chosen.size(); ++n) {
    const QwkMessage& message = messages[chosen[n]];
    if (!again && archived.found[n]) {
      ++alreadyThere;
    } else {
      std::string handoff = HandoffOf(packet, message).bytes;
      int runCode = StartStowmailAndWait(stowmail, directory, handoff);
      if (runCode < 0) {
        EndProgress(progress);
        SayAboutPacket(packet.path, MessageName(message) + ": " + Printable(stowmail) + " cannot be started: " + std::strerror(errno));
        outcome = {exitNoStowmail, true};
        break;
      }
      if (runCode != 0) {
        EndProgress(progress);
        SayAboutPacket(packet.path, MessageName(message) + ": stowmail ended with code " + std::to_string(runCode) + " (" +
                       StowmailCodeMeaning(runCode) + ")");
        outcome = {runCode, true};
        break;
      }
      ++stowed;
    }
    bool last = n + 1 == chosen.size();
    ShowProgress(progress, stowed, chosen.size(), alreadyThere, last);
    if (last) EndProgress(progress);
    if (StowRunsInterrupted()) {
      if (!last) EndProgress(progress);
      SayAboutPacket(packet.path, "interrupted after " + MessageName(message));
      outcome = {exitInterrupted, true};
      break;
    }
  }
  Say(StowSummary(stowed, chosen.size(), alreadyThere, CountRules(packet, chosen), packet.path, archiveName));
  return outcome;
}
