// zvconfig --dump [DIRECTORY] and zvconfig --load FILE [DIRECTORY]: the
// filter list written as text on standard output, and a list read from
// text put in place of ZV2.CFG the way F10 saves, neither with a terminal.
#pragma once
#include <string>

#include "zvconfig/editor.h"

// Exit code of a --load whose text has a wrong line: nothing was written.
constexpr int wrongTextExitCode = 65;
// Exit code of a --load whose list went beside ZV2.CFG, which it could not
// replace or which changed meanwhile.
constexpr int writtenBesideExitCode = 73;

int DumpList(EditorState& editor, const std::string& directory);
// textFile "-" is standard input.
int LoadList(EditorState& editor, const std::string& textFile, const std::string& directory);

// When the first option word is --dump or --load, runs it and gives its
// exit code (64 for a command line it does not take); -1 otherwise.
int RunListTextOption(EditorState& editor, const char* usageLine);
