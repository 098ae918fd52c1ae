// The ZV2.CFG loader and the record view: the input is a ZV2.CFG (after a
// few key choices), which ZVCONFIG loads and shows on the screen model while
// a short key script moves through it, marks records, picks match modes and
// types, edits texts and adds records; the script ends with Alt-F10 and "A"
// (quit without saving). The run may only end with exit code 0, or with 100
// for a file whose size is no multiple of a record; ZV2.CFG is never changed
// (nor created when there was none).
//
// Input: byte 0 bits 0-4 the number of key choices, one byte each, that
// follow; bit 5 set: there is no ZV2.CFG. The rest is ZV2.CFG.
#include "doshost/process/program_args.h"
#include "tests/support/test_console.h"
#include "conkit/kit.h"
#include "filterstore/filter_record.h"
#include "fuzz_support.h"
#include "zvconfig/editor.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;
fs::path config;

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// What a run that ended on the way leaves behind: the records and an open file.
void ResetEditor(EditorState& editor) {
  ReleaseRecords(editor);
  ReleaseRecordFile(editor.file);
}

// A pick loop's answer: a picking key, Enter, or a refused key and then Enter.
void PressPick(TestConsole& console, uint8_t choice, int picks) {
  int pick = choice % (picks + 2);
  if (pick < picks) {
    PressKeyCode(console, KeyF1 - pick);
  } else if (pick == picks) {
    PressKeyCode(console, KeyEnter);
  } else {
    PressKeyCodes(console, {'x', KeyEnter});
  }
}

// One choice: a move, a mark, a pick, a text prompt left with Enter (after
// typing, or after Esc, which brings the old text back), the conference
// list, an added record, or a key the main loop refuses.
void PressChoice(TestConsole& console, uint8_t choice) {
  uint8_t detail = static_cast<uint8_t>(choice >> 3);
  switch (choice & 7) {
    case 0: PressKeyCode(console, KeyRight); break;
    case 1: PressKeyCode(console, KeyLeft); break;
    case 2: PressKeyCode(console, KeyF9); break;
    case 3:
      PressKeyCode(console, KeyF4);
      PressPick(console, detail, 3);
      break;
    case 4:
      PressKeyCode(console, KeyF6);
      PressPick(console, detail, 5);
      break;
    case 5: {
      const KeyCode prompts[] = {KeyF1, KeyF2, KeyF3, KeyF5};
      PressKeyCode(console, prompts[detail % 4]);
      if ((detail & 8) != 0) TypeText(console, "*");
      if ((detail & 16) != 0) TypeText(console, "x\x82");
      if ((detail & 4) != 0) PressKeyCode(console, KeyEsc);
      PressKeyCode(console, KeyEnter);
      break;
    }
    case 6: PressKeyCode(console, KeyF7); break;  // the Enters at the end leave it
    default: PressKeyCode(console, (detail & 1) != 0 ? KeyF8 : 'z'); break;  // F8 walks F1 to F7
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = MakeScratchDirectory("editor");
  config = scratch / "ZV2.CFG";
  std::atexit(RemoveScratch);
  SilenceStandardOutput();
  SetExitHandler(ThrowProgramEnded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t first = input.Byte();
  bool noFile = (first & 32) != 0;
  std::string_view keyBytes = input.Take(first % 32u);
  std::string cfg(input.Rest());

  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
  if (!noFile) WriteFileBytes(config, cfg);

  TestConsole& console = UseTestConsole();
  for (char choice : keyBytes) PressChoice(console, static_cast<uint8_t>(choice));
  // Whatever prompt is still open (a pick the main loop took for a key, an
  // added record's walk, the conference list with its ten entries), these
  // end it; in the main loop they are refused.
  for (int i = 0; i < 20; ++i) PressKeyCode(console, KeyEnter);
  PressKeyCodes(console, {KeyAltF10, 'A'});

  EditorState editor;
  std::string program = "zvconfig";
  std::string directory = scratch.string();
  char* argv[] = {program.data(), directory.data()};
  SetProgramArgs(2, argv);

  int code = -1;
  try {
    code = RunEditor(editor);
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  } catch (const KeyScriptExhausted&) {
    Finding("the editor still waited for a key after Alt-F10 and A");
  } catch (...) {
    Finding("the editor ended with an exception");
  }
  ResetEditor(editor);

  if (code == ErrDiskRead) {
    Require(!noFile && cfg.size() % filterRecordSize != 0, "error 100 for a file of whole records");
  } else {
    Require(code == 0, "the editor ended with an unexpected code");
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch)) ++entries;
  if (noFile) {
    Require(entries == 0, "quitting without saving created a file");
  } else {
    Require(ReadFileBytes(config) == cfg, "quitting without saving changed ZV2.CFG");
    Require(entries == 1, "the editor left a file beside ZV2.CFG");
  }
  return 0;
}
