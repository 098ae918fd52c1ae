#include "zvconv/zvconv.h"

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/dos_files.h"
#include "doshost/run_error.h"
#include "filterstore/filter_record.h"
#include "zvconv/legacy_record.h"

void RunZvconv() {
  ConsoleInit(ConsoleMode::InPlace);
  InitConsoleKit();
  ConvertLegacyFile();
}

void ConvertLegacyFile() {
  // ZV.CFG is opened first, so that a missing one leaves ZV2.CFG untouched.
  RecordFile legacyFile;
  AssignRecordFile(legacyFile, "ZV.CFG", legacyRecordSize);
  ResetRecordFile(legacyFile);

  RecordFile filterFile;
  AssignRecordFile(filterFile, "ZV2.CFG", filterRecordSize);
  RewriteRecordFile(filterFile);

  // One buffer for the whole run, fresh (all zeros) at the start.
  LegacyFilterRecord legacy;
  FilterRecord buffer{};
  while (!RecordFileAtEnd(legacyFile)) {
    ReadRecord(legacyFile, &legacy);
    ConvertRecord(legacy, buffer);
    WriteRecord(filterFile, &buffer);
  }

  CloseRecordFile(filterFile);
  CloseRecordFile(legacyFile);
  HostExit(0);
}
