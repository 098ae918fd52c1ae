// QWKHANDOFF's command line: which of its three works it is to do, on which
// packet, and how.
#pragma once
#include <string>
#include <vector>

#include "qwkhandoff/archive_export.h"
#include "qwkhandoff/selection.h"

enum class Work { List, Handoff, Stow, Export };

struct Arguments {
  Work work = Work::List;
  std::string packet;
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

// Options may stand anywhere; --stow and --charset take the word after them
// whatever it is. The first of -h, --help and --version decides, unless a
// wrong word came before it.
ArgumentsRead ReadArguments(const std::vector<std::string>& words, Arguments& arguments);
