#include "zvconv/zvconv.h"

#include <cstring>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/files/record_file.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "filterstore/filter_record.h"
#include "zvconv/legacy_record.h"

int RunZvconv(ConsoleOpener openConsole) {
  ConsoleInit(ConsoleMode::InPlace, openConsole);
  InitConsoleKit();
  return ConvertLegacyFile();
}

// Records are read and written a block at a time: the new file is a
// temporary one until the end, so only whole blocks of whole records ever
// reach it, and a failure leaves the old ZV2.CFG as it was. 2,048 records
// make whole pages on both sides (126,976 bytes read, 225,280 written), so
// that no page of the new file is written by two calls.
constexpr size_t recordsPerBlock = 2048;
constexpr size_t pageSize = 4096;
static_assert(recordsPerBlock * legacyRecordSize % pageSize == 0);
static_assert(recordsPerBlock * filterRecordSize % pageSize == 0);
static LegacyFilterRecord legacyBlock[recordsPerBlock];
static FilterRecord filterBlock[recordsPerBlock];

int ConvertLegacyFile(const ReplacementOptions& options) {
  // ZV.CFG is opened first, so that a missing one leaves ZV2.CFG untouched;
  // for reading only, since it is only read.
  RecordFile legacyFile;
  AssignRecordFile(legacyFile, "ZV.CFG", legacyRecordSize);
  ResetRecordFileForReading(legacyFile);

  RecordFile filterFile;
  AssignRecordFile(filterFile, "ZV2.CFG", filterRecordSize);
  Replacement newList;
  newList.options = options;
  RewriteRecordFileSafely(filterFile, newList, &legacyFile);

  // One buffer for the whole run, fresh (all zeros) at the start: each
  // record is converted in it and then copied out whole.
  FilterRecord buffer{};
  while (!RecordFileAtEnd(legacyFile)) {
    size_t count = ReadRecords(legacyFile, legacyBlock, recordsPerBlock);
    for (size_t i = 0; i < count; ++i) {
      ConvertRecord(legacyBlock[i], buffer);
      std::memcpy(&filterBlock[i], &buffer, filterRecordSize);
    }
    WriteRecords(filterFile, filterBlock, count);
  }

  FinishReplacement(filterFile, newList);
  CloseRecordFile(legacyFile);
  return 0;
}
