// A journal as a run writes it, built from what the archive held and the
// block the run was appending, for tests that plant one.
#pragma once
#include <cstdint>
#include <string>
#include <sys/xattr.h>

#include "doshost/files/append_journal.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/safe_open.h"

// The journal of a run that appends block to an archive that held original
// (with tail as its last bytes, to be cut off).
inline AppendJournal JournalFor(const std::string& original, const std::string& tail, const std::string& block) {
  AppendJournal journal = JournalBeforeBlock(static_cast<off_t>(original.size()),
                                             reinterpret_cast<const uint8_t*>(original.data()), original.size(),
                                             tail.size());
  NameBlock(journal, block.size(), SumOf(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  NoteBlockStart(journal, reinterpret_cast<const uint8_t*>(block.data()), block.size());
  return journal;
}

// The journal as its attribute holds it.
inline std::string JournalRecord(const AppendJournal& journal) {
  uint8_t bytes[maxJournalRecordSize];
  size_t length = EncodeJournal(journal, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The journal attribute of the file at path; empty when it has none.
inline std::string JournalAttributeOf(const std::string& path) {
  char bytes[maxJournalRecordSize + 1];
  ssize_t length = getxattr(path.c_str(), journalAttributeName, bytes, sizeof bytes);
  return length < 0 ? std::string() : std::string(bytes, static_cast<size_t>(length));
}

// Sets the journal attribute of the file at path as a dead run left it.
inline bool PutJournalAttribute(const std::string& path, const AppendJournal& journal) {
  std::string record = JournalRecord(journal);
  return setxattr(path.c_str(), journalAttributeName, record.data(), record.size(), 0) == 0;
}

// Makes the journal file at journalPath as a run does when the archive's
// file system takes no attributes; journalFd is left open on it.
inline HostFailure WriteAppendJournal(const std::string& journalPath, const AppendJournal& journal, int& journalFd,
                                      const Here& where) {
  journalFd = -1;
  UniqueFd dir;
  HostFailure opened = OpenDirectoryPath(DirectoryOf(journalPath), dir, where);
  if (opened.Failed()) return opened;
  size_t slash = journalPath.rfind('/');
  std::string name = slash == std::string::npos ? journalPath : journalPath.substr(slash + 1);
  return WriteAppendJournalAt(dir.Get(), name, journalPath, journal, journalFd, where);
}
