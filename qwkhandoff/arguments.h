// QWKHANDOFF's command line: which of its three works it is to do, on which
// packets, and how.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "qwkhandoff/archive_export.h"
#include "qwkhandoff/selection.h"

enum class Work { List, Handoff, Stow, Export };

struct Arguments {
  Work work = Work::List;
  std::vector<std::string> packets;  // one, but any number with --stow
  std::string directory;           // --stow DIRECTORY
  std::vector<Selection> selections;
  std::string charset;             // --charset NAME; none: each message by its bytes
  bool wide = false;               // --wide: the list's fields whole
  bool again = false;              // --again: archive what is there already
  ExportRequest exporting;         // --export FORMAT ARCHIVE [TARGET]
};

enum class ArgumentsVerdict { Go, Help, Version, Wrong };

struct ArgumentsRead {
  ArgumentsVerdict verdict;
  std::string fault;  // when Wrong: what is wrong, in a few words
};

// Whether a word names a file or a directory there is: with --stow such
// words are packets, the others selections.
using NameExists = std::function<bool(const std::string&)>;
bool PathExists(const std::string& path);

// Options may stand anywhere, up to a "--" after which every word is a
// name; --stow and --charset take the word after them whatever it is, or
// their value after "=" (--stow=DIRECTORY). The first of -h, --help and
// --version decides, unless a wrong word came before it.
ArgumentsRead ReadArguments(const std::vector<std::string>& words, Arguments& arguments,
                            const NameExists& exists = PathExists);
