// The editor's state, one instance for the run, and its run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doshost/text/short_string.h"
#include "doshost/files/record_file.h"
#include "doshost/files/file_identity.h"
#include "doshost/files/replacement_options.h"
#include "filterstore/filter_record.h"

constexpr int maxRecords = 100;

// The editor's state, owned by the run's caller and handed to what needs it.
struct EditorState {
  ShortString<255> configPath;  // shown, in capitals
  // The same path as given, for the file system: a name that exists exactly
  // so wins over one that differs only in case.
  std::string fileName;
  // Slots 1..100; storage taken when first used, given back from the last
  // slot to the first.
  std::unique_ptr<FilterRecord> records[maxRecords + 1];
  bool deleted[maxRecords + 1] = {};
  uint8_t recordCount = 0;
  uint8_t currentRecord = 0;
  bool changed = false;
  bool saveRequested = false;
  bool quitRequested = false;
  RecordFile file;
  ReplacementOptions replacement;  // how ZV2.CFG is written anew
  // Records of a file with more than 100: not editable, written back as read.
  std::vector<FilterRecord> recordsBeyondSlots;
  // The file as it was loaded (exists is false for a new list), to tell at
  // saving time whether another program changed it meanwhile.
  FileIdentity loaded;
  // A file was there that could not be loaded: it is never replaced.
  bool notLoadable = false;
};

// The whole program after ConsoleInit: start-up, loading, the screen, the
// main loop, the quit question, saving and the end. Returns the exit code;
// a failure ends the program.
int RunEditor(EditorState& editor);

// configPath and fileName: ZV2.CFG in the directory given ("" the current one).
void BindConfigPath(EditorState& editor, const std::string& directory);
// The list of a run without the screen: the first hundred in the slots,
// the rest beyond them.
void PutListInSlots(EditorState& editor, const std::vector<FilterRecord>& records);

// The records of the open file from its position to its end, read in
// blocks straight into into (one allocation); a file that ends inside a
// record ends the run with error 100.
void ReadRemainingRecords(RecordFile& file, std::vector<FilterRecord>& into);

// Gives back the storage of the slots, from the last to the first.
void ReleaseRecords(EditorState& editor);

// The first names of the files written beside ZV2.CFG when it changed on
// disk since loading, or cannot be replaced: the user's choice keeps both
// lists. A name that holds something is never written; the next free one of
// the series is taken (ZV2.BA1 ... ZV2.B99, ZV2.NE1 ... ZV2.N99).
constexpr char changedListName[] = "ZV2.NEW";
constexpr char backupListName[] = "ZV2.BAK";
