#include "zvconfig/editor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "zvconfig/editor_failures.h"
#include "zvconfig/editor_screen.h"
#include "zvconfig/field_prompts.h"
#include "doshost/text/ascii.h"
#include "zvconfig/list_saving.h"

static constexpr char titleLine[] = "Zelvane Configuration 2.00 - filter list editor";

static void Tone() { RefusalTone(500, 500); }

// A slot gets its storage when it is first used.
static FilterRecord* TakeSlot(EditorState& editor, int slot, const Here& where = Here::current()) {
  FilterRecord* record = new (std::nothrow) FilterRecord;
  if (record == nullptr) ReportFailure(Refused(ErrHeapOverflow, "", "no storage for a filter record", where));
  editor.records[slot].reset(record);
  editor.deleted[slot] = false;
  return record;
}

void BindConfigPath(EditorState& editor, const std::string& directory) {
  // Cut to 255 characters, the path would name another file, perhaps in a
  // directory above the one given: such a directory cannot be found.
  size_t separator = !directory.empty() && directory.back() != '\\' ? 1 : 0;
  if (directory.size() + separator + std::strlen("ZV2.CFG") > 255)
    ReportFailure(Refused(ErrPathNotFound, directory, "the name is too long"));
  String255 path = MakeShortString(directory);
  // A non-empty argument names the directory; it gets its final backslash.
  if (Text(path) > std::string_view(" ") && path.chars[path.length - 1] != '\\') AppendChar(path, '\\');
  Append(path, "ZV2.CFG");
  editor.fileName = std::string(Text(path));
  editor.configPath = UpperCase(Text(path));
}

// Records a read call beyond the slots: few calls for a list of any size.
constexpr size_t recordsPerRead = 8192;

void ReadRemainingRecords(RecordFile& file, std::vector<FilterRecord>& into) {
  size_t whole = static_cast<size_t>((file.size - file.position) / static_cast<off_t>(filterRecordSize));
  into.resize(whole);
  for (size_t got = 0; got < whole;) got += ReadRecords(file, into.data() + got, std::min(recordsPerRead, whole - got));
  if (!RecordFileAtEnd(file)) {
    FilterRecord part;
    ReadRecords(file, &part, 1);  // the file ends inside a record: error 100
  }
}

// The records of the open list: the first hundred into the slots, the rest
// kept as read, each part read in blocks of records straight to where it
// stays. A file that ends inside a record is error 100, as a read of one
// record at a time finds it.
static void ReadListRecords(EditorState& editor) {
  FilterRecord first[maxRecords];
  size_t n = 0;
  while (n < maxRecords && !RecordFileAtEnd(editor.file))
    n += ReadRecords(editor.file, first + n, maxRecords - n);
  for (size_t i = 0; i < n; ++i) *TakeSlot(editor, static_cast<int>(i) + 1) = first[i];
  editor.recordCount = static_cast<uint8_t>(n);
  ReadRemainingRecords(editor.file, editor.recordsBeyondSlots);
}

static void LoadExistingFile(EditorState& editor) {
  ConsoleWrite("Editing existing Zelvane config file: ");
  ConsoleWrite(editor.configPath);
  AssignRecordFile(editor.file, editor.fileName, filterRecordSize);
  ResetRecordFile(editor.file);
  editor.loaded = IdentityOfOpenFile(editor.file.fd, editor.fileName);
  if (RecordFileAtEnd(editor.file)) {
    // An empty file (every record was deleted at the last save): the list
    // shown is one default record, which is not what the file holds.
    std::memcpy(TakeSlot(editor, 1), &defaultFilterRecord, filterRecordSize);
    editor.recordCount = 1;
    editor.changed = true;
  } else {
    ReadListRecords(editor);
  }
  CloseRecordFile(editor.file);
  // The line ends once it is known whether records beyond the slots are kept.
  ShowRecordsKeptBeyondSlots(editor.recordsBeyondSlots.size());
  ConsoleNewLine();
}

static void StartNewList(EditorState& editor) {
  ConsoleWrite("Creating new Zelvane config file: ");
  ConsoleWrite(editor.configPath);
  ConsoleNewLine();
  AssignRecordFile(editor.file, editor.fileName, filterRecordSize);
  editor.loaded = FileIdentity{};
  // A file that is there but failed the file test (write-only, say, or a
  // passing fault) is not the new list's to replace.
  editor.notLoadable = IdentityOfName(editor.fileName).exists;
  editor.changed = true;
  std::memcpy(TakeSlot(editor, 1), &defaultFilterRecord, filterRecordSize);
  editor.recordCount = 1;
}

static void StartUp(EditorState& editor) {
  InitConsoleKit();
  SetColors(bannerPair());
  editor.changed = false;
  editor.notLoadable = false;
  editor.saveRequested = false;
  ConsoleClear();
  ConsoleMoveTo(1, 1);
  ConsoleWrite(titleLine);
  ConsoleNewLine();
  ConsoleMoveTo(1, 2);
  BindConfigPath(editor, ParamStr(1));
  RequireListDirectory(editor);
  if (FileExists(editor.fileName)) {
    LoadExistingFile(editor);
  } else {
    StartNewList(editor);
  }
  editor.quitRequested = false;
  editor.saveRequested = false;
  editor.currentRecord = 1;
  SetColors(normalPair());
}

static void AddRecord(EditorState& editor) {
  if (editor.recordCount == maxRecords) return;
  ++editor.recordCount;
  editor.currentRecord = editor.recordCount;
  FilterRecord& record = *TakeSlot(editor, editor.recordCount);
  std::memcpy(&record, &defaultFilterRecord, filterRecordSize);
  ShowRecord(editor);
  // A new filter is walked through the fields of F1 to F7 in order.
  for (KeyCode key : {KeyF1, KeyF2, KeyF3, KeyF4, KeyF5, KeyF6, KeyF7}) {
    if (key == KeyF4 && IsText(record.subject, "*")) continue;
    PromptField(record, key, editor.changed);
  }
}

static void ActOnKey(EditorState& editor, KeyCode key) {
  switch (key) {
    case KeyRight:
      editor.currentRecord = editor.currentRecord < editor.recordCount ? editor.currentRecord + 1 : 1;
      break;
    case KeyLeft:
      editor.currentRecord = editor.currentRecord > 1 ? editor.currentRecord - 1 : editor.recordCount;
      break;
    case KeyF1: case KeyF2: case KeyF3: case KeyF4: case KeyF5: case KeyF6: case KeyF7:
      PromptField(*editor.records[editor.currentRecord], key, editor.changed);
      break;
    case KeyF8:
      AddRecord(editor);
      break;
    case KeyF9:
      editor.deleted[editor.currentRecord] = !editor.deleted[editor.currentRecord];
      editor.changed = true;
      break;
    case KeyF10:
      editor.saveRequested = true;
      break;
    case KeyAltF10:
      editor.quitRequested = true;
      break;
    default:
      Tone();
  }
}

static void MainLoop(EditorState& editor) {
  while (!editor.quitRequested && !editor.saveRequested) {
    ShowRecord(editor);
    ConsoleMoveTo(1, 20);
    ActOnKey(editor, WaitForCommandKey());
  }
}

// "Save changes or Abort?": one character at a time, so an extended key is
// judged as its 0 and then as its scan code.
static void AskQuitQuestion(EditorState& editor) {
  ConsoleMoveTo(1, 21);
  ConsoleWrite("Changes have been made. ");
  WriteKeyedText("Save changes or ", 1);
  WriteKeyedText("Abort? ", 1);
  for (;;) {
    ConsoleWaitForKey();
    uint8_t c = AsciiUpper(ConsoleReadCommandChar());
    if (c == 'A') return;
    if (c == 'S') {
      editor.saveRequested = true;
      return;
    }
    Tone();
  }
}

void PutListInSlots(EditorState& editor, const std::vector<FilterRecord>& records) {
  size_t inSlots = std::min<size_t>(records.size(), maxRecords);
  for (size_t i = 0; i < inSlots; ++i) *TakeSlot(editor, static_cast<int>(i) + 1) = records[i];
  editor.recordCount = static_cast<uint8_t>(inSlots);
  editor.recordsBeyondSlots.assign(records.begin() + static_cast<ptrdiff_t>(inSlots), records.end());
}

void ReleaseRecords(EditorState& editor) {
  for (int slot = maxRecords; slot >= 1; --slot) editor.records[slot].reset();
  editor.recordsBeyondSlots.clear();
  editor.recordCount = 0;
}

static int End(EditorState& editor) {
  if (editor.quitRequested && editor.changed) AskQuitQuestion(editor);
  if (editor.saveRequested) SaveList(editor);
  ReleaseRecords(editor);
  ConsoleClear();
  return 0;
}

int RunEditor(EditorState& editor) {
  StartUp(editor);
  DrawFixedScreen();
  MainLoop(editor);
  return End(editor);
}
