// Running ZVCONFIG in-process on the screen model with scripted keys.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "doshost/console/screen_model.h"
#include "tests/support/test_console.h"
#include "filterstore/filter_record.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/filter_records.h"
#include "tests/support/screen_rows.h"
#include "tests/support/test_files.h"

// How a run of the editor stopped.
enum class EditorStop { Ended, WaitingForKey };

struct EditorRun {
  EditorStop stop;
  int exitCode;  // when Ended
};

// Runs the editor with argument dir (empty: none) until it ends or asks for a
// key after the script; the console is the test console given.
EditorRun RunEditorWith(const std::string& dir);
// Frees what a run that stopped waiting for a key left behind.
void ResetEditorState();

// RunEditorWith as a fault walk or crash test runs it: standard output
// captured and returned, and the files a run that ended on the way left
// open closed again, as the end of its process would.
struct CaughtEditorRun {
  EditorRun run;
  std::string out;
};
CaughtEditorRun RunEditorCaught(const std::string& dir);
