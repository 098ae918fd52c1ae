/*
 * Runs the editor inside the test process from a fresh state and turns the way it stopped into a
 * value: a returned code, a ProgramEnded exception, or a key script that ran out, reported as
 * WaitingForKey with code -1.
 */
#include "tests/unit/editor_test_support.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "doshost/dos_paths.h"
#include "doshost/program_args.h"
#include "doshost/run_error.h"
#include "zvconfig/editor.h"

void ResetEditorState() {
  ReleaseRecords();
  ForgetDirectoryListings();
}

EditorRun RunEditorWith(const std::string& dir) {
  ResetEditorState();
  std::string program = "zvconfig";
  // argv points into program and argument, so both strings must live until the run is over.
  std::vector<char*> argv = {program.data()};
  std::string argument = dir;
  if (!dir.empty()) argv.push_back(argument.data());
  SetProgramArgs(static_cast<int>(argv.size()), argv.data());
  SetExitHandler(ThrowProgramEnded);
  try {
    int code = RunEditor();
    SetExitHandler(nullptr);
    return {EditorStop::Ended, code};
  } catch (const ProgramEnded& ended) {
    SetExitHandler(nullptr);
    return {EditorStop::Ended, ended.code};
  } catch (const KeyScriptExhausted&) {
    SetExitHandler(nullptr);
    return {EditorStop::WaitingForKey, -1};
  }
  SetExitHandler(nullptr);
  return {EditorStop::Ended, -1};
}
