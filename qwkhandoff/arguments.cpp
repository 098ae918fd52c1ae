#include "qwkhandoff/arguments.h"

#include <sys/stat.h>

#include "doshost/calls/host_io.h"
#include "doshost/process/program_args.h"

static ArgumentsRead Wrong(const std::string& fault) { return ArgumentsRead{ArgumentsVerdict::Wrong, fault}; }

bool PathExists(const std::string& path) {
  struct stat info {};
  return HostStat(path.c_str(), &info) == 0;
}

// An option that takes a value: from "--name=value" or from the next word.
// False when there is none.
static bool TakeValue(const std::vector<std::string>& words, size_t& i, const std::string& name, std::string& value) {
  const std::string& word = words[i];
  if (word.size() > name.size() && word.compare(0, name.size() + 1, name + "=") == 0) {
    value = word.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= words.size()) return false;
  value = words[++i];
  return true;
}

static bool IsOption(const std::string& word, const std::string& name) {
  return word == name || (word.size() > name.size() && word.compare(0, name.size() + 1, name + "=") == 0);
}

// Appended, not "..." + a temporary, on which GCC 12 warns falsely.
static std::string Quoted(const std::string& word) {
  std::string quoted = "\"";
  quoted += PrintableWord(word);
  quoted += '"';
  return quoted;
}

// --export reads an archive, not a packet: none of the packet's options.
static ArgumentsRead ExportArguments(const std::vector<std::string>& names, bool packetOptions, Arguments& arguments) {
  if (packetOptions) return Wrong("--export takes none of --stow, --charset, --wide and --again");
  bool maildir = arguments.exporting.format == ExportFormat::Maildir;
  if (names.size() > 2) return Wrong("a word too many: " + Quoted(names[2]));
  if (names.empty() || (maildir && names.size() != 2)) {
    return Wrong(maildir ? "--export maildir needs the archive and the Maildir" : "--export mbox needs the archive");
  }
  if (names.size() == 2 && names[1].empty()) return Wrong("the export's target is empty");
  arguments.work = Work::Export;
  arguments.exporting.archive = names[0];
  if (names.size() == 2) arguments.exporting.target = names[1];
  return ArgumentsRead{ArgumentsVerdict::Go, {}};
}

ArgumentsRead ReadArguments(const std::vector<std::string>& words, Arguments& arguments, const NameExists& exists) {
  arguments = Arguments{};
  bool stow = false;
  bool charsetGiven = false;
  bool exporting = false;
  bool optionsEnded = false;
  std::vector<std::string> names;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (optionsEnded) {
      names.push_back(word);
      continue;
    }
    if (IsHelpOption(word)) return ArgumentsRead{ArgumentsVerdict::Help, {}};
    if (IsVersionOption(word)) return ArgumentsRead{ArgumentsVerdict::Version, {}};
    if (word == "--") {
      optionsEnded = true;
    } else if (IsOption(word, "--stow")) {
      if (stow) return Wrong("--stow is given twice");
      if (!TakeValue(words, i, "--stow", arguments.directory)) return Wrong("--stow needs the archive directory");
      stow = true;
      // STOWMAIL would take an empty directory for the root of the drive.
      if (arguments.directory.empty()) return Wrong("the archive directory is empty");
    } else if (IsOption(word, "--charset")) {
      if (charsetGiven) return Wrong("--charset is given twice");
      if (!TakeValue(words, i, "--charset", arguments.charset) || arguments.charset.empty()) {
        return Wrong("--charset needs the name of a character set");
      }
      charsetGiven = true;
    } else if (IsOption(word, "--export")) {
      if (exporting) return Wrong("--export is given twice");
      std::string format;
      if (!TakeValue(words, i, "--export", format) || !ReadExportFormat(format, arguments.exporting.format)) {
        return Wrong("--export needs the format, mbox or maildir");
      }
      exporting = true;
    } else if (word == "--wide") {
      arguments.wide = true;
    } else if (word == "--again") {
      arguments.again = true;
    } else if (IsOption(word, "--wide") || IsOption(word, "--again")) {
      return Wrong(word.substr(0, word.find('=')) + " takes no value");
    } else if (IsOptionWord(word)) {
      return Wrong("unknown option " + PrintableWord(word));
    } else {
      names.push_back(word);
    }
  }

  if (exporting) return ExportArguments(names, stow || charsetGiven || arguments.wide || arguments.again, arguments);
  if (names.empty()) return Wrong("no packet is named");
  if (!stow && names.size() > 2) return Wrong("a word too many: " + Quoted(names[2]));
  arguments.packets.push_back(names[0]);
  for (size_t i = 1; i < names.size(); ++i) {
    // With --stow every word naming a file or directory there is is a
    // packet (a shell glob gives many); the rest choose messages.
    if (stow && exists(names[i])) {
      arguments.packets.push_back(names[i]);
      continue;
    }
    Selection selection{};
    if (!ParseSelection(names[i], selection)) {
      return Wrong(Quoted(names[i]) + " is neither CONF/NUMBER nor CONF nor a conference's name");
    }
    arguments.selections.push_back(selection);
  }
  if (stow) {
    arguments.work = Work::Stow;
  } else if (!arguments.selections.empty()) {
    if (arguments.selections[0].wholeConference && !arguments.selections[0].byName) {
      return Wrong("name one message as CONF/NUMBER to get its hand-off file");
    }
    arguments.work = Work::Handoff;
  }
  if (arguments.again && arguments.work != Work::Stow) return Wrong("--again belongs to --stow");
  if (arguments.wide && arguments.work != Work::List) return Wrong("--wide belongs to the list");
  return ArgumentsRead{ArgumentsVerdict::Go, {}};
}
