#include "zvconv/zvconv.h"

#include <cstdio>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/dos_files.h"
#include "doshost/program_args.h"
#include "doshost/run_error.h"
#include "filterstore/filter_record.h"
#include "zvconv/legacy_record.h"

static const char usageText[] =
    "Usage: zvconv\n"
    "Converts ZV.CFG, the filter list of the first version, in the current\n"
    "directory into ZV2.CFG. An existing ZV2.CFG is replaced. Nothing is shown;\n"
    "a failure ends with \"Runtime error NNN at XXXX:XXXX.\" and exit code NNN.\n";
static const char versionText[] = "ZVCONV 2.00\n";

void AnswerHelpOrVersion() {
  if (ParamCount() != 1) return;
  std::string argument = ParamStr(1);
  const char* answer = nullptr;
  if (argument == "--help") answer = usageText;
  if (argument == "--version") answer = versionText;
  if (answer == nullptr) return;
  std::fputs(answer, stdout);
  std::fflush(stdout);
  HostExit(0);
}

void RunZvconv() {
  ConsoleInit(ConsoleMode::InPlace);
  InitConsoleKit();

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
