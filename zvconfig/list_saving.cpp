#include "zvconfig/list_saving.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/errors/host_failure.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/file_identity.h"
#include "doshost/files/fresh_file.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/safe_replacement.h"
#include "doshost/process/failure_report.h"
#include "doshost/text/ascii.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_screen.h"

static void Tone() { RefusalTone(500, 500); }

// Who answers the questions of a save, and the name of a list written
// beside ZV2.CFG.
struct SaveAnswers {
  bool batch = false;
  int asked = 0;
  std::string writtenBeside;
};

std::string ListBytes(const EditorState& editor) {
  std::string bytes;
  for (int slot = 1; slot <= editor.recordCount; ++slot) {
    if (!editor.deleted[slot]) bytes.append(reinterpret_cast<const char*>(editor.records[slot].get()), filterRecordSize);
  }
  for (const FilterRecord& extra : editor.recordsBeyondSlots)
    bytes.append(reinterpret_cast<const char*>(&extra), filterRecordSize);
  return bytes;
}

// What row 21 says of a save of ZV2.CFG that failed before its commit
// point, where the list on the disk is still the old one and the edits can
// go beside it. (A failure after the commit point, the new list in place but
// not sure to last, ends the run, saying so.)
static std::string CannotSaveText(const HostFailure& failure) {
  return failure.code == ErrAccessDenied ? "ZV2.CFG can't be replaced." : "ZV2.CFG can't be written.";
}

// Records a write call: large enough that a list of any size costs few
// calls, small enough to be one pass through the cache.
constexpr size_t recordsPerWrite = 8192;

// The list written over name in blocks of records, straight from where the
// records are (no copy of the whole list is made); a failure on the way
// drops the new file and leaves the old list.
static HostFailure WriteList(EditorState& editor, const std::string& name) {
  AssignRecordFile(editor.file, name, filterRecordSize);
  Replacement replacement;
  replacement.options = editor.replacement;
  HostFailure failure = StartReplacement(editor.file, replacement, nullptr, Here::current());
  if (failure.Failed()) return failure;
  FilterRecord kept[maxRecords];
  size_t count = 0;
  for (int slot = 1; slot <= editor.recordCount; ++slot)
    if (!editor.deleted[slot]) kept[count++] = *editor.records[slot];
  if (count > 0) failure = WriteRecordsOrSay(editor.file, kept, count);
  const std::vector<FilterRecord>& beyond = editor.recordsBeyondSlots;
  for (size_t at = 0; at < beyond.size() && !failure.Failed(); at += recordsPerWrite)
    failure = WriteRecordsOrSay(editor.file, beyond.data() + at, std::min(recordsPerWrite, beyond.size() - at));
  if (failure.Failed()) {
    DropReplacement(editor.file, replacement);
    return failure;
  }
  return FinishReplacementOf(editor.file, replacement, Here::current());
}

// ZV2.CFG's name in the same directory with another file name.
static std::string SiblingName(const EditorState& editor, const std::string& name) {
  std::string sibling = editor.fileName;
  sibling.resize(sibling.size() - std::strlen("ZV2.CFG"));
  return sibling + name;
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

// A name made the way mkstemp makes one, for when the whole series is
// taken: ZV and six random letters or digits, with the series' extension.
static std::string UniqueName(const EditorState& editor, const char* plain) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (;;) {
    uint8_t random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (uint8_t& byte : random) byte = static_cast<uint8_t>(std::rand());
    }
    std::string name = "ZV";
    for (uint8_t byte : random) name += letters[byte % (sizeof letters - 1)];
    name += std::strrchr(plain, '.');
    if (!NameIsTaken(SiblingName(editor, name))) return name;
  }
}

// The first name of the series that nothing holds now, else a unique one.
static std::string FreeName(const EditorState& editor, const char* plain) {
  for (int n = 0; n < seriesLength; ++n) {
    std::string name = SeriesName(plain, n);
    if (!NameIsTaken(SiblingName(editor, name))) return name;
  }
  return UniqueName(editor, plain);
}

// Writes bytes as a new file under dosName; taken is set when the name is.
static HostFailure WriteFreshAs(const std::string& dosName, const std::string& bytes, bool& taken) {
  taken = false;
  std::string hostPath;
  HostFailure found = FindHostPath(dosName, hostPath, Here::current());
  if (found.Failed()) return found;
  size_t slash = hostPath.rfind('/');
  std::string leaf = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  HostFailure failure = WriteFreshFile(DirectoryOf(hostPath), leaf, bytes, Here::current());
  taken = failure.hostErrno == EEXIST;
  if (!failure.Failed()) return NoFailure();
  // A directory on the way gone is 3, as for any file made.
  if (failure.hostErrno == ENOENT) return OpenFailed(ENOENT, true, hostPath, failure.where);
  return failure;
}

// Writes bytes beside ZV2.CFG under the first free name of the series, or
// under offered when the series is full, and gives the name written; or
// what failed, and the run goes on.
static HostFailure WriteBeside(const EditorState& editor, const char* plain, const std::string& offered, const std::string& bytes,
                               std::string& written) {
  for (int n = 0; n <= seriesLength; ++n) {
    std::string name = n < seriesLength ? SeriesName(plain, n) : offered;
    if (NameIsTaken(SiblingName(editor, name))) continue;
    bool taken = false;
    HostFailure failure = WriteFreshAs(SiblingName(editor, name), bytes, taken);
    if (taken) continue;  // taken since the look
    if (failure.Failed()) return failure;
    written = name;
    return NoFailure();
  }
  return Refused(ErrAccessDenied, SiblingName(editor, offered), "and every name of its series are taken");
}

// The list now on the disk, whole, and what file it was; or what failed.
static HostFailure ReadDiskList(const EditorState& editor, std::string& bytes, FileIdentity& identity) {
  std::string hostPath;
  HostFailure failure = FindHostPath(editor.fileName, hostPath, Here::current());
  if (failure.Failed()) return failure;
  OpenRequest request;
  request.access = O_RDONLY;
  OpenedName opened;
  failure = OpenHostPath(hostPath, request, opened, Here::current());
  if (failure.Failed()) return failure;
  identity = IdentityOfOpenFile(opened.fd.Get(), editor.fileName);
  bytes.resize(static_cast<size_t>(opened.file.st_size));
  ssize_t got = HostPread(opened.fd.Get(), bytes.data(), bytes.size(), 0);
  if (got < 0) return CallFailed("pread", errno, hostPath);
  if (static_cast<size_t>(got) != bytes.size()) return Refused(ErrDiskRead, hostPath, "changed while it was read");
  return NoFailure();
}

// Whether ZV2.CFG, as it is now, could be opened to be replaced.
static HostFailure ReplaceableNow(const EditorState& editor) {
  std::string hostPath;
  HostFailure failure = FindHostPath(editor.fileName, hostPath, Here::current());
  if (failure.Failed()) return failure;
  OpenRequest request;
  request.access = O_WRONLY;
  request.mustExist = false;
  OpenedName opened;
  return OpenHostPath(hostPath, request, opened, Here::current());
}

static void ClearRow21() {
  ConsoleMoveTo(1, 21);
  ConsoleWrite(Text(Spaces(79)));
  ConsoleMoveTo(1, 21);
}

// Without a terminal (zvconfig --load) nobody answers: the first question
// gets W, which changes no list on the disk, and one asked again A.
static uint8_t ReadAnswer(SaveAnswers& answers) {
  if (answers.batch) return answers.asked++ == 0 ? 'W' : 'A';
  ConsoleWaitForKey();
  return AsciiUpper(ConsoleReadChar());
}

// W: the list under the free new-list name fresh; when that fails, failure
// and problem say why.
static bool WroteListBeside(EditorState& editor, const std::string& fresh, HostFailure& failure, std::string& problem,
                            SaveAnswers& answers) {
  std::string written;
  failure = WriteBeside(editor, changedListName, fresh, ListBytes(editor), written);
  if (failure.Failed()) problem = fresh + " can't be written.";
  answers.writtenBeside = written;
  return !failure.Failed();
}

// ZV2.CFG can't be replaced (it could not be loaded, or the save failed
// before its commit point): the list goes beside it, or the user gives it
// up, ending with the failure. A write that fails ends nothing: row 21 says
// so and asks again.
static void AskCannotReplace(EditorState& editor, std::string problem, HostFailure failure, SaveAnswers& answers) {
  for (;;) {
    std::string fresh = FreeName(editor, changedListName);
    ClearRow21();
    ConsoleWrite(problem + " ");
    WriteKeyedText("Write " + fresh + " or ", 1);
    WriteKeyedText("Abandon? ", 1);
    for (;;) {
      uint8_t c = ReadAnswer(answers);
      if (c == 'A') ReportFailure(failure);
      if (c == 'W') {
        if (WroteListBeside(editor, fresh, failure, problem, answers)) return;
        break;
      }
      Tone();
    }
  }
}

// Replaces ZV2.CFG with the list; a failure before the commit point asks
// AskCannotReplace, one after it ends the run.
static void ReplaceOrAsk(EditorState& editor, SaveAnswers& answers) {
  HostFailure failure = WriteList(editor, editor.fileName);
  if (!failure.Failed()) return;
  if (FailedAfterCommit(failure)) ReportFailure(failure);
  AskCannotReplace(editor, CannotSaveText(failure), failure, answers);
}

// Another program saved the list (or removed it) after it was loaded. Each
// answer keeps both lists: "R" keeps the one on the disk under the first
// free backup name and saves this one as ZV2.CFG (a removed list has
// nothing to keep: R writes it again); "W" leaves ZV2.CFG as it is and
// saves this list under the first free new-list name. The question names
// the files it will write. A kept list that cannot be written ends
// nothing: row 21 says so and asks again, now offering to abandon, which
// ends with that failure's number.
static void AskChangedOnDisk(EditorState& editor, SaveAnswers& answers) {
  std::string problem;
  HostFailure failure;
  for (;;) {
    bool removed = !IdentityOfName(editor.fileName).exists;
    std::string backup = FreeName(editor, backupListName);
    std::string fresh = FreeName(editor, changedListName);
    std::string replace = removed ? "Recreate ZV2.CFG" : "Replace (keep old as " + backup + ")";
    ClearRow21();
    if (problem.empty()) {
      ConsoleWrite(removed ? "File removed on disk. " : "File changed on disk. ");
      WriteKeyedText(replace + " or ", 1);
      WriteKeyedText("Write " + fresh + "? ", 1);
    } else {
      ConsoleWrite(problem + " ");
      WriteKeyedText(removed ? "Recreate ZV2.CFG, " : "Replace (old to " + backup + "), ", 1);
      WriteKeyedText("Write " + fresh + " or ", 1);
      WriteKeyedText("Abandon? ", 1);
    }
    for (;;) {
      uint8_t c = ReadAnswer(answers);
      if (c == 'A' && failure.Failed()) ReportFailure(failure);
      if (c == 'R') {
        failure = ReplaceableNow(editor);
        if (failure.Failed()) {
          problem = "ZV2.CFG can't be replaced.";
          break;
        }
        if (IdentityOfName(editor.fileName).exists) {
          std::string old, written;
          FileIdentity oldState;
          failure = ReadDiskList(editor, old, oldState);
          if (failure.Failed()) {
            problem = "ZV2.CFG can't be read.";
            break;
          }
          failure = WriteBeside(editor, backupListName, backup, old, written);
          if (failure.Failed()) {
            problem = backup + " can't be written.";
            break;
          }
          // Saved again meanwhile: that list is not the one kept.
          if (!SameFileState(IdentityOfName(editor.fileName), oldState)) {
            failure = Refused(ErrAccessDenied, HostNameOf(editor.fileName), "changed again on disk");
            problem = "Changed again.";
            break;
          }
        }
        HostFailure written = WriteList(editor, editor.fileName);
        if (!written.Failed()) return;
        if (FailedAfterCommit(written)) ReportFailure(written);
        failure = written;
        problem = CannotSaveText(written);
        break;
      }
      if (c == 'W') {
        if (WroteListBeside(editor, fresh, failure, problem, answers)) return;
        break;
      }
      Tone();
    }
  }
}

std::string SaveList(EditorState& editor, bool batch) {
  SaveAnswers answers;
  answers.batch = batch;
  if (editor.notLoadable) {
    AskCannotReplace(editor, "ZV2.CFG can't be replaced.",
                     Refused(ErrAccessDenied, HostNameOf(editor.fileName), "can't be replaced"), answers);
  } else if (!SameFileState(IdentityOfName(editor.fileName), editor.loaded)) {
    AskChangedOnDisk(editor, answers);
  } else {
    ReplaceOrAsk(editor, answers);
  }
  return answers.writtenBeside;
}
