// The editor's state, one instance for the run, and its run.
#pragma once
#include <cstdint>
#include <vector>

#include "conkit/short_string.h"
#include "doshost/dos_files.h"
#include "filterstore/filter_record.h"

constexpr int maxRecords = 100;

struct EditorState {
  ShortString<255> configPath;
  FilterRecord* records[maxRecords + 1];  // slots 1..100; storage taken when first used
  bool deleted[maxRecords + 1];
  uint8_t recordCount;
  uint8_t currentRecord;
  bool changed;
  bool saveRequested;
  bool quitRequested;
  RecordFile file;
  // Records of a file with more than 100: not editable, written back as read.
  std::vector<FilterRecord> recordsBeyondSlots;
};

extern EditorState editor;

// The whole program after ConsoleInit: start-up, loading, the screen, the
// main loop, the quit question, saving and the end. Ends the program.
[[noreturn]] void RunEditor();
