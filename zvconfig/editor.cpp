#include "zvconfig/editor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <string>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/process/program_args.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "zvconfig/editor_screen.h"
#include "zvconfig/field_prompts.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/files/dos_paths.h"
#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/text/ascii.h"

EditorState editor;

static constexpr char titleLine[] = "Zelvane Configuration 2.00 - filter list editor";

static void Tone() { Beep(500, 500); }

// A slot gets its storage when it is first used.
static FilterRecord* TakeSlot(int slot, const Here& where = Here::current()) {
  FilterRecord* record = new (std::nothrow) FilterRecord;
  if (record == nullptr) RunError(ErrHeapOverflow, where);
  editor.records[slot] = record;
  editor.deleted[slot] = false;
  return record;
}

static void BuildConfigPath() {
  std::string directory = ParamStr(1);
  // Cut to 255 characters, the path would name another file, perhaps in a
  // directory above the one given: such a directory cannot be found.
  size_t separator = !directory.empty() && directory.back() != '\\' ? 1 : 0;
  if (directory.size() + separator + std::strlen("ZV2.CFG") > 255) RunError(ErrPathNotFound);
  String255 path = MakeShortString(directory);
  // A non-empty argument names the directory; it gets its final backslash.
  if (Text(path) > std::string_view(" ") && path.chars[path.length - 1] != '\\') AppendChar(path, '\\');
  Append(path, "ZV2.CFG");
  editor.fileName = std::string(Text(path));
  editor.configPath = UpperCase(Text(path));
}

// ZV2.CFG's name in the same directory with another file name.
static std::string SiblingName(const char* name) {
  std::string sibling = editor.fileName;
  sibling.resize(sibling.size() - std::strlen("ZV2.CFG"));
  return sibling + name;
}

static void LoadExistingFile() {
  ConsoleWrite("Editing existing Zelvane config file: ");
  ConsoleWrite(editor.configPath);
  AssignRecordFile(editor.file, editor.fileName, filterRecordSize);
  ResetRecordFile(editor.file);
  editor.loaded = IdentityOfOpenFile(editor.file.fd);
  if (RecordFileAtEnd(editor.file)) {
    // An empty file (every record was deleted at the last save): the list
    // shown is one default record, which is not what the file holds.
    std::memcpy(TakeSlot(1), &defaultFilterRecord, filterRecordSize);
    editor.recordCount = 1;
    editor.changed = true;
  } else {
    int n = 1;
    for (;;) {
      ReadRecord(editor.file, TakeSlot(n));
      if (RecordFileAtEnd(editor.file)) break;
      if (n == maxRecords) break;
      ++n;
    }
    editor.recordCount = static_cast<uint8_t>(n);
    // The slots are full; the rest is kept as it is and written back after them.
    while (!RecordFileAtEnd(editor.file)) {
      FilterRecord extra;
      ReadRecord(editor.file, &extra);
      editor.recordsBeyondSlots.push_back(extra);
    }
  }
  CloseRecordFile(editor.file);
  // The line ends once it is known whether records beyond the slots are kept.
  ShowRecordsKeptBeyondSlots(editor.recordsBeyondSlots.size());
  ConsoleNewLine();
}

static void StartNewList() {
  ConsoleWrite("Creating new Zelvane config file: ");
  ConsoleWrite(editor.configPath);
  ConsoleNewLine();
  AssignRecordFile(editor.file, editor.fileName, filterRecordSize);
  editor.loaded = FileIdentity{};
  // A file that is there but failed the file test (write-only, say, or a
  // passing fault) is not the new list's to replace.
  editor.notLoadable = IdentityOfName(editor.fileName).exists;
  editor.changed = true;
  std::memcpy(TakeSlot(1), &defaultFilterRecord, filterRecordSize);
  editor.recordCount = 1;
}

static void StartUp() {
  InitConsoleKit();
  SetColors(bannerPair());
  editor.changed = false;
  editor.notLoadable = false;
  ConsoleClear();
  ConsoleMoveTo(1, 1);
  ConsoleWrite(titleLine);
  ConsoleNewLine();
  ConsoleMoveTo(1, 2);
  BuildConfigPath();
  if (FileExists(editor.fileName)) {
    LoadExistingFile();
  } else {
    StartNewList();
  }
  editor.quitRequested = false;
  editor.saveRequested = false;
  editor.currentRecord = 1;
  SetColors(normalPair());
}

static void AddRecord() {
  if (editor.recordCount == maxRecords) return;
  ++editor.recordCount;
  editor.currentRecord = editor.recordCount;
  FilterRecord& record = *TakeSlot(editor.recordCount);
  std::memcpy(&record, &defaultFilterRecord, filterRecordSize);
  ShowRecord();
  for (KeyCode key = KeyF1; key >= KeyF7; --key) {
    if (key == KeyF4 && IsText(record.subject, "*")) continue;
    PromptField(record, key);
  }
}

static void ActOnKey(KeyCode key) {
  switch (key) {
    case KeyRight:
      editor.currentRecord = editor.currentRecord < editor.recordCount ? editor.currentRecord + 1 : 1;
      break;
    case KeyLeft:
      editor.currentRecord = editor.currentRecord > 1 ? editor.currentRecord - 1 : editor.recordCount;
      break;
    case KeyF1: case KeyF2: case KeyF3: case KeyF4: case KeyF5: case KeyF6: case KeyF7:
      PromptField(*editor.records[editor.currentRecord], key);
      break;
    case KeyF8:
      AddRecord();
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

static void MainLoop() {
  while (!editor.quitRequested && !editor.saveRequested) {
    ShowRecord();
    ConsoleMoveTo(1, 20);
    ActOnKey(WaitForCommandKey());
  }
}

// "Save changes or Abort?": one character at a time, so an extended key is
// judged as its 0 and then as its scan code.
static void AskQuitQuestion() {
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

static void WriteList(const std::string& name) {
  AssignRecordFile(editor.file, name, filterRecordSize);
  RewriteRecordFileSafely(editor.file);
  for (int slot = 1; slot <= editor.recordCount; ++slot) {
    if (!editor.deleted[slot]) WriteRecord(editor.file, editor.records[slot]);
  }
  for (const FilterRecord& extra : editor.recordsBeyondSlots) WriteRecord(editor.file, &extra);
  CloseRecordFile(editor.file);
}

// The list as it is saved: the slots not marked deleted, in slot order,
// then the records beyond the slots.
static std::string ListBytes() {
  std::string bytes;
  for (int slot = 1; slot <= editor.recordCount; ++slot) {
    if (!editor.deleted[slot]) bytes.append(reinterpret_cast<const char*>(editor.records[slot]), filterRecordSize);
  }
  for (const FilterRecord& extra : editor.recordsBeyondSlots)
    bytes.append(reinterpret_cast<const char*>(&extra), filterRecordSize);
  return bytes;
}

// A kept list never takes a name that holds something: ZV2.BAK is followed
// by ZV2.BA1 to ZV2.BA9 and ZV2.B10 to ZV2.B99 (ZV2.NEW by ZV2.NE1 ...
// ZV2.N99), names a DOS program can still open.
static std::string SeriesName(const char* plain, int n) {
  std::string name = plain;
  if (n == 0) return name;
  std::string digits = std::to_string(n);
  name.replace(name.size() - digits.size(), digits.size(), digits);
  return name;
}

constexpr int seriesLength = 100;

// The first name of the series that nothing holds now; the plain name when
// all are taken (writing it then fails).
static std::string FreeName(const char* plain) {
  for (int n = 0; n < seriesLength; ++n) {
    std::string name = SeriesName(plain, n);
    if (!NameIsTaken(SiblingName(name.c_str()))) return name;
  }
  return plain;
}

// Writes bytes beside ZV2.CFG under the first free name of the series.
// Returns 0 with the name written, or the DOS error; the run goes on.
static int WriteBeside(const char* plain, const std::string& bytes, std::string& written) {
  for (int n = 0; n < seriesLength; ++n) {
    std::string name = SeriesName(plain, n);
    std::string dosName = SiblingName(name.c_str());
    if (NameIsTaken(dosName)) continue;
    std::string hostPath;
    int code = ResolveDosPath(dosName, hostPath);
    if (code != 0) return code;
    int hostErrno = WriteFreshFile(DirectoryOf(hostPath), name, bytes);
    if (hostErrno == EEXIST) continue;  // taken since the look
    if (hostErrno == ENOENT) return ErrPathNotFound;
    if (hostErrno != 0) return DosErrorFromErrno(hostErrno);
    written = name;
    return 0;
  }
  return ErrAccessDenied;
}

// The list now on the disk, whole, and what file it was; 0 or the DOS error.
static int ReadDiskList(std::string& bytes, FileIdentity& identity) {
  std::string hostPath;
  int code = ResolveDosPath(editor.fileName, hostPath);
  if (code != 0) return code;
  UniqueFd fd(HostOpen(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsOpen()) return DosErrorFromErrno(errno);
  struct stat st;
  if (HostFstat(fd.Get(), &st) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ErrAccessDenied;
  identity = IdentityOfOpenFile(fd.Get());
  bytes.resize(static_cast<size_t>(st.st_size));
  ssize_t got = HostPread(fd.Get(), bytes.data(), bytes.size(), 0);
  if (got < 0) return DosErrorFromErrno(errno);
  if (static_cast<size_t>(got) != bytes.size()) return ErrDiskRead;
  return 0;
}

// Whether ZV2.CFG, as it is now, could be opened to be replaced.
static int ReplaceableNow() {
  std::string hostPath;
  int code = ResolveDosPath(editor.fileName, hostPath);
  if (code != 0) return code;
  UniqueFd fd(HostOpen(hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.IsOpen() || errno == ENOENT) return 0;
  return DosErrorFromErrno(errno);
}

static void ClearRow21() {
  ConsoleMoveTo(1, 21);
  ConsoleWrite(Text(Spaces(79)));
  ConsoleMoveTo(1, 21);
}

static uint8_t ReadAnswer() {
  ConsoleWaitForKey();
  return AsciiUpper(ConsoleReadChar());
}

// Another program saved the list (or removed it) after it was loaded. Each
// answer keeps both lists: "R" keeps the one on the disk under the first
// free backup name and saves this one as ZV2.CFG; "W" leaves ZV2.CFG as it
// is and saves this list under the first free new-list name. The question
// names the files it will write. A kept list that cannot be written ends
// nothing: row 21 says so and asks again, now offering to abandon, which
// ends with that failure's number as before.
static void AskChangedOnDisk() {
  std::string problem;
  int failure = 0;
  for (;;) {
    std::string backup = FreeName(backupListName);
    std::string fresh = FreeName(changedListName);
    ClearRow21();
    if (problem.empty()) {
      ConsoleWrite("File changed on disk. ");
      WriteKeyedText("Replace (keep old as " + backup + ") or ", 1);
      WriteKeyedText("Write " + fresh + "? ", 1);
    } else {
      ConsoleWrite(problem + " ");
      WriteKeyedText("Replace (old to " + backup + "), ", 1);
      WriteKeyedText("Write " + fresh + " or ", 1);
      WriteKeyedText("Abandon? ", 1);
    }
    for (;;) {
      uint8_t c = ReadAnswer();
      if (c == 'A' && failure != 0) RunError(failure);
      if (c == 'R') {
        failure = ReplaceableNow();
        if (failure != 0) {
          problem = "ZV2.CFG can't be replaced.";
          break;
        }
        if (IdentityOfName(editor.fileName).exists) {
          std::string old, written;
          FileIdentity oldState;
          failure = ReadDiskList(old, oldState);
          if (failure != 0) {
            problem = "ZV2.CFG can't be read.";
            break;
          }
          failure = WriteBeside(backupListName, old, written);
          if (failure != 0) {
            problem = backup + " can't be written.";
            break;
          }
          // Saved again meanwhile: that list is not the one kept.
          if (!SameFileState(IdentityOfName(editor.fileName), oldState)) {
            failure = ErrAccessDenied;
            problem = "Changed again.";
            break;
          }
        }
        WriteList(editor.fileName);
        return;
      }
      if (c == 'W') {
        std::string written;
        failure = WriteBeside(changedListName, ListBytes(), written);
        if (failure == 0) return;
        problem = fresh + " can't be written.";
        break;
      }
      Tone();
    }
  }
}

// A ZV2.CFG that was there but could not be loaded is never replaced; the
// list goes beside it instead, or the user gives it up.
static void AskCannotReplace() {
  std::string fresh = FreeName(changedListName);
  ClearRow21();
  ConsoleWrite("ZV2.CFG can't be replaced. ");
  WriteKeyedText("Write " + fresh + " or ", 1);
  WriteKeyedText("Abandon? ", 1);
  for (;;) {
    uint8_t c = ReadAnswer();
    if (c == 'A') RunError(ErrAccessDenied);
    if (c == 'W') {
      std::string written;
      int failure = WriteBeside(changedListName, ListBytes(), written);
      if (failure != 0) RunError(failure);
      return;
    }
    Tone();
  }
}

static void SaveFile() {
  if (editor.notLoadable) {
    AskCannotReplace();
    return;
  }
  if (!SameFileState(IdentityOfName(editor.fileName), editor.loaded)) {
    AskChangedOnDisk();
    return;
  }
  WriteList(editor.fileName);
}

void ReleaseRecords() {
  for (int slot = maxRecords; slot >= 1; --slot) {
    delete editor.records[slot];
    editor.records[slot] = nullptr;
  }
  editor.recordsBeyondSlots.clear();
  editor.recordCount = 0;
}

static int End() {
  if (editor.quitRequested && editor.changed) AskQuitQuestion();
  if (editor.saveRequested) SaveFile();
  ReleaseRecords();
  ConsoleClear();
  return 0;
}

int RunEditor() {
  StartUp();
  DrawFixedScreen();
  MainLoop();
  return End();
}
