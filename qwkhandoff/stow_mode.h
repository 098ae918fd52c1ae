// --stow: STOWMAIL run once for each message chosen, into the archive of
// the packet in the directory given, but not for a message whose whole
// block the archive held before the run.
#pragma once
#include <string>
#include <vector>

#include "qwkhandoff/packet_reading.h"
#include "qwkhandoff/selection.h"

// What STOWMAIL's exit code means, in a few words; empty for 0.
std::string StowmailCodeMeaning(int code);

// Where STOWMAIL will write the archive, and whether it can: the directory
// exists, is a directory and can be written.
struct ArchivePlace {
  std::string hostArchive;  // the archive's host path, when code is 0
  int code;                 // 0, or the code STOWMAIL would end with
  std::string reason;       // when code is not 0: what is wrong, in words
};
ArchivePlace FindArchivePlace(const std::string& directory, const std::string& packetId);

// The archive's name as the user sees it: the directory as given.
std::string ArchiveName(const std::string& directory, const std::string& packetId);

// How many of the messages each rule of their character set decided
// (packet_charset.h); optionName is the --charset given.
struct RuleCounts {
  size_t label = 0;
  size_t option = 0;
  size_t utf8 = 0;
  std::string optionName;
};
RuleCounts CountRules(const Packet& packet, const std::vector<size_t>& chosen);

// The line that ends a stow: how many of how many were archived and where,
// how many were there already, and how many were read by their own label,
// by --charset and as UTF-8 without being told.
std::string StowSummary(size_t archived, size_t chosen, size_t alreadyThere, const RuleCounts& rules,
                        const std::string& packetPath, const std::string& archiveName);

// The conference list of CONTROL.DAT in words, for a name that is none.
std::string ConferenceNames(const QwkControl& control);
// The selections by name given their numbers in this packet; false (and
// said) when one names no conference of it.
bool ResolveSelections(const Packet& packet, std::vector<Selection>& selections);

// The end of one packet's --stow: its exit code, and whether the work must
// stop there (the archive directory or a STOWMAIL run failed, or it was
// interrupted) rather than go on with the next packet.
struct StowOutcome {
  int code;
  bool stop;
};

StowOutcome StowMessages(const Packet& packet, const std::string& directory, std::vector<Selection> selections,
                         bool again);
