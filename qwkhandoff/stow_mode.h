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

// The line that ends a stow: how many of how many were archived and where,
// how many were there already and how many were read as UTF-8 without
// being told.
std::string StowSummary(size_t archived, size_t chosen, size_t alreadyThere, size_t readAsUtf8,
                        const std::string& archiveName);

// The whole --stow; its exit code.
int StowMessages(const Packet& packet, const std::string& directory, const std::vector<Selection>& selections,
                 bool again);
