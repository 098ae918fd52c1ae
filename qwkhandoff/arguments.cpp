#include "qwkhandoff/arguments.h"

#include "doshost/process/program_args.h"

static ArgumentsRead Wrong(const std::string& fault) { return ArgumentsRead{ArgumentsVerdict::Wrong, fault}; }

// --export reads an archive, not a packet: none of the packet's options.
static ArgumentsRead ExportArguments(const std::vector<std::string>& names, bool packetOptions, Arguments& arguments) {
  if (packetOptions) return Wrong("--export takes none of --stow, --charset, --wide and --again");
  bool maildir = arguments.exporting.format == ExportFormat::Maildir;
  if (names.empty() || names.size() > 2 || (maildir && names.size() != 2)) {
    return Wrong(maildir ? "--export maildir needs the archive and the Maildir" : "--export mbox needs the archive, and at most a file");
  }
  if (names.size() == 2 && names[1].empty()) return Wrong("the export's target is empty");
  arguments.work = Work::Export;
  arguments.exporting.archive = names[0];
  if (names.size() == 2) arguments.exporting.target = names[1];
  return ArgumentsRead{ArgumentsVerdict::Go, {}};
}


ArgumentsRead ReadArguments(const std::vector<std::string>& words, Arguments& arguments) {
  arguments = Arguments{};
  bool stow = false;
  bool charsetGiven = false;
  bool exporting = false;
  std::vector<std::string> names;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    bool hasValue = i + 1 < words.size();
    if (IsHelpOption(word)) return ArgumentsRead{ArgumentsVerdict::Help, {}};
    if (IsVersionOption(word)) return ArgumentsRead{ArgumentsVerdict::Version, {}};
    if (word == "--stow") {
      if (stow) return Wrong("--stow is given twice");
      if (!hasValue) return Wrong("--stow needs the archive directory");
      stow = true;
      arguments.directory = words[++i];
      // STOWMAIL would take an empty directory for the root of the drive.
      if (arguments.directory.empty()) return Wrong("the archive directory is empty");
    } else if (word == "--charset") {
      if (charsetGiven) return Wrong("--charset is given twice");
      if (!hasValue || words[i + 1].empty()) return Wrong("--charset needs the name of a character set");
      charsetGiven = true;
      arguments.charset = words[++i];
    } else if (word == "--export") {
      if (exporting) return Wrong("--export is given twice");
      if (!hasValue || !ReadExportFormat(words[i + 1], arguments.exporting.format)) {
        return Wrong("--export needs the format, mbox or maildir");
      }
      exporting = true;
      ++i;
    } else if (word == "--wide") {
      arguments.wide = true;
    } else if (word == "--again") {
      arguments.again = true;
    } else if (IsOptionWord(word)) {
      return Wrong("unknown option " + PrintableWord(word));
    } else {
      names.push_back(word);
    }
  }

  if (exporting) return ExportArguments(names, stow || charsetGiven || arguments.wide || arguments.again, arguments);
  if (names.empty() || (!stow && names.size() > 2)) return Wrong("wrong number of arguments");
  arguments.packet = names[0];
  for (size_t i = 1; i < names.size(); ++i) {
    Selection selection{};
    std::string word = PrintableWord(names[i]);  // named: GCC 12 warns falsely on "..." + a temporary
    if (!ParseSelection(names[i], selection)) return Wrong("\"" + word + "\" is neither CONF/NUMBER nor CONF");
    arguments.selections.push_back(selection);
  }
  if (stow) {
    arguments.work = Work::Stow;
  } else if (!arguments.selections.empty()) {
    if (arguments.selections[0].wholeConference) return Wrong("name one message as CONF/NUMBER to get its hand-off file");
    arguments.work = Work::Handoff;
  }
  if (arguments.again && arguments.work != Work::Stow) return Wrong("--again belongs to --stow");
  if (arguments.wide && arguments.work != Work::List) return Wrong("--wide belongs to the list");
  return ArgumentsRead{ArgumentsVerdict::Go, {}};
}
