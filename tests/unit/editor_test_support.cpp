#include "tests/unit/editor_test_support.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "doshost/dos_paths.h"
#include "doshost/program_args.h"
#include "doshost/run_error.h"
#include "zvconfig/editor.h"

std::string RecordBytes(const FilterRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

FilterRecord MakeRecord(uint8_t action, const char* to, const char* from, const char* subject, uint8_t match,
                        const char* packet, std::vector<int16_t> conferences) {
  FilterRecord r = defaultFilterRecord;
  r.action = action;
  Assign(r.toName, to);
  Assign(r.fromName, from);
  Assign(r.subject, subject);
  r.subjectMatch = match;
  Assign(r.packetName, packet);
  for (size_t i = 0; i < conferences.size() && i < 10; ++i) SetConference(r, static_cast<int>(i + 1), conferences[i]);
  return r;
}

void ResetEditorState() {
  ReleaseRecords();
  ForgetDirectoryListings();
}

EditorRun RunEditorWith(const std::string& dir) {
  ResetEditorState();
  std::string program = "zvconfig";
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
