// A failure in words: "program: file: what happened; what the user can do".
// Built in a fixed buffer, without a storage request, so that a run that
// has no storage left can still say what happened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doshost/errors/host_failure.h"

struct FailureLine {
  char text[640];
  size_t length = 0;

  // What does not fit is cut; the line stays one line.
  void Add(std::string_view words);
  void AddNumber(uint64_t number);
  std::string_view View() const { return {text, length}; }
};

// A program's words for a failure: the whole line after "program: ".
// context is what the program handed over with them: its run's state.
using FailureWords = void (*)(const void* context, const HostFailure& failure, FailureLine& line);

// What a DOS error number means: `failure` the words of a failure line
// ("the disk is full"; "failed" for a number without a row), `code` the
// number's short name ("disk full"; null without a row).
struct DosErrorWords {
  const char* failure;
  const char* code;
};
DosErrorWords WordsOfDosError(int code);

// What happened, from what the failure found, its errno or its number:
// "no such file", "permission denied", "the disk is full" ...
void AddWhatHappened(const HostFailure& failure, FailureLine& line);

// The file and what happened: "ZV.CFG: no such file in /home/ann/mail",
// "ZV2.CFG is 221 bytes, ..." for words that read as a predicate of the
// file. A bare file name is given the directory it was looked for in; shown
// is the name given, or fallbackFile when the failure names none.
void AddFileAndWhatHappened(const HostFailure& failure, std::string_view fallbackFile, FailureLine& line);

// The failure's own words when the program adds none: the file and what
// happened.
void PlainFailureWords(const void* context, const HostFailure& failure, FailureLine& line);
