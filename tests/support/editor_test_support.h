// Running ZVCONFIG in-process on the screen model with scripted keys.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "doshost/console/screen_model.h"
#include "doshost/files/replacement_options.h"
#include "tests/support/test_console.h"
#include "filterstore/filter_record.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/filter_records.h"
#include "tests/support/screen_rows.h"
#include "tests/support/test_files.h"

struct EditorState;

// How a run of the editor stopped.
enum class EditorStop { Ended, WaitingForKey };

struct EditorRun {
  EditorStop stop;
  int exitCode;  // when Ended
};

// Runs the editor with argument dir (empty: none) until it ends or asks for a
// key after the script; the console is the test console given. editor is
// the run's state, made new for it and left as the run left it.
EditorRun RunEditorWith(EditorState& editor, const std::string& dir, const ReplacementOptions& replacement = {});
// The same with a state of its own, gone with the return.
EditorRun RunEditorWith(const std::string& dir);

// RunEditorWith as a fault walk or crash test runs it: standard output
// captured and returned, and the files a run that ended on the way left
// open closed again, as the end of its process would.
struct CaughtEditorRun {
  EditorRun run;
  std::string out;
};
CaughtEditorRun RunEditorCaught(const std::string& dir, const ReplacementOptions& replacement = {});
