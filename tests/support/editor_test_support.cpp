#include "tests/support/editor_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "doshost/files/dos_paths.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_end.h"
#include "tests/support/in_process_runs.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_failures.h"

EditorRun RunEditorWith(EditorState& editor, const std::string& dir, const ReplacementOptions& replacement) {
  // As a new process starts: no signals held, no directory read yet.
  ReleaseEndingSignals();
  ForgetDirectoryListings();
  editor = EditorState{};
  editor.replacement = replacement;
  std::string program = "zvconfig";
  std::vector<char*> argv = {program.data()};
  std::string argument = dir;
  if (!dir.empty()) argv.push_back(argument.data());
  SetProgramArgs(static_cast<int>(argv.size()), argv.data());
  SetFailureWords("zvconfig", EditorFailureWords, &editor);
  EndsByThrowing throwing;
  // A save's commit point holds the ending signals until the exit, which
  // in-process is the return; the words read a state that may end with it.
  struct Released {
    ~Released() {
      ReleaseEndingSignals();
      SetFailureWords(nullptr, nullptr);
    }
  } released;
  try {
    return {EditorStop::Ended, RunEditor(editor)};
  } catch (const ProgramEnded& ended) {
    return {EditorStop::Ended, ended.code};
  } catch (const KeyScriptExhausted&) {
    return {EditorStop::WaitingForKey, -1};
  }
}

EditorRun RunEditorWith(const std::string& dir) {
  EditorState editor;
  return RunEditorWith(editor, dir);
}

CaughtEditorRun RunEditorCaught(const std::string& dir, const ReplacementOptions& replacement) {
  testing::internal::CaptureStdout();
  std::set<int> fds = OpenDescriptors();
  EditorState editor;
  EditorRun run = RunEditorWith(editor, dir, replacement);
  CloseDescriptorsOpenedSince(fds);
  return {run, testing::internal::GetCapturedStdout()};
}
