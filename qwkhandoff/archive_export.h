// --export: the messages of a .ZV archive as mail that Linux mail tools
// read, into an mbox (mboxrd) or a Maildir.
#pragma once
#include <string>

enum class ExportFormat { Mbox, Maildir };

struct ExportRequest {
  ExportFormat format = ExportFormat::Mbox;
  std::string archive;
  std::string target;  // the mbox file (none: standard output) or the Maildir
};

// Whether word names a format, and which.
bool ReadExportFormat(const std::string& word, ExportFormat& format);

// The whole export; its exit code: 0, 65 when text that is no whole block
// was left out (each piece named on standard error), 66 the archive cannot
// be read, 74 the export cannot be written.
int ExportArchive(const ExportRequest& request);
