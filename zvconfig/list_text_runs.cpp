#include "zvconfig/list_text_runs.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "conkit/console.h"
#include "conkit/file_test.h"
#include "doshost/calls/host_io.h"
#include "doshost/files/file_failures.h"
#include "doshost/files/file_identity.h"
#include "doshost/files/record_file.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_failures.h"
#include "zvconfig/list_saving.h"
#include "zvconfig/list_text.h"

namespace {

// Output is written, and input read, 64 KiB a call.
constexpr size_t outputBlock = 1 << 16;

// ZV2.CFG of directory, as the editor would load it (an interrupted
// rewrite put back first); a list that may only be read is read.
std::vector<FilterRecord> ReadList(EditorState& editor, bool forReplacing) {
  std::vector<FilterRecord> records;
  AssignRecordFile(editor.file, editor.fileName, filterRecordSize);
  if (FileExists(editor.fileName)) {
    ResetRecordFile(editor.file);
    editor.loaded = IdentityOfOpenFile(editor.file.fd, editor.fileName);
  } else if (forReplacing) {
    // Not there, or there but not the editor's to load: a list that is
    // there is never replaced, as F10 would not replace it.
    editor.loaded = FileIdentity{};
    editor.notLoadable = IdentityOfName(editor.fileName).exists;
    return records;
  } else {
    ResetRecordFileForReading(editor.file);
  }
  ReadRemainingRecords(editor.file, records);
  CloseRecordFile(editor.file);
  return records;
}

void WriteOut(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t written = HostWrite(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) ReportFailure(CallFailed("write", written < 0 ? errno : ENOSPC, "standard output"));
    at += static_cast<size_t>(written);
  }
}

// All of the text of fileName ("-": standard input).
std::string ReadText(const std::string& fileName) {
  bool standardInput = fileName == "-";
  std::string shown = standardInput ? "standard input" : fileName;
  int fd = standardInput ? STDIN_FILENO : HostOpen(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ReportFailure(CallFailed("open", errno, shown));
  std::string text;
  char block[outputBlock];
  for (;;) {
    ssize_t got = HostRead(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ReportFailure(CallFailed("read", errno, shown));
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  if (!standardInput) HostClose(fd);
  return text;
}

void StartWithoutTerminal(EditorState& editor, const std::string& directory) {
  ConsoleInit(ConsoleMode::InPlace, OpenNoTerminalConsole);
  editor.changed = false;
  editor.notLoadable = false;
  editor.saveRequested = false;
  BindConfigPath(editor, directory);
  RequireListDirectory(editor);
}

}  // namespace

int DumpList(EditorState& editor, const std::string& directory) {
  StartWithoutTerminal(editor, directory);
  std::vector<FilterRecord> records = ReadList(editor, false);
  LocaleCharset charset = OpenLocaleCharset();
  std::string out = ListTextHead();
  for (const FilterRecord& record : records) {
    out += FilterLine(record, charset);
    if (out.size() >= outputBlock) {
      WriteOut(out);
      out.clear();
    }
  }
  WriteOut(out);
  CloseLocaleCharset(charset);
  return 0;
}

int LoadList(EditorState& editor, const std::string& textFile, const std::string& directory) {
  InstallEndingSignalHandlers();
  StartWithoutTerminal(editor, directory);
  std::string shown = textFile == "-" ? "standard input" : PrintableWord(textFile);
  std::string text = ReadText(textFile);
  std::vector<FilterRecord> existing = ReadList(editor, true);
  // At most 100 filters, or as many as the list on the disk carries already.
  size_t most = std::max<size_t>(maxRecords, existing.size());
  CarriedValues carried;
  carried.records = &existing;
  LocaleCharset charset = OpenLocaleCharset();
  std::vector<FilterRecord> records;
  int wrong = 0;
  size_t beyond = 0;
  size_t lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++lineNumber;
    FilterRecord record;
    std::string fault;
    LineKind kind = ReadFilterLine(line, charset, carried, record, fault);
    if (kind == LineKind::Filter && records.size() >= most) {
      // Named once, at the first filter too many.
      if (++beyond > 1) continue;
      kind = LineKind::Wrong;
      fault = "filter " + std::to_string(most + 1) + ": a list holds at most " + std::to_string(most) + " filters";
    }
    if (kind == LineKind::Wrong) {
      ++wrong;
      Notice(shown + ":" + std::to_string(lineNumber) + ": " + PrintableWord(fault));
    } else if (kind == LineKind::Filter) {
      records.push_back(record);
    }
  }
  CloseLocaleCharset(charset);
  if (wrong > 0) {
    Notice(shown + ": " + std::to_string(wrong) + " wrong line" + (wrong == 1 ? "" : "s") + "; " +
           HostNameOf(editor.fileName) + " was not changed");
    return wrongTextExitCode;
  }
  existing = {};
  PutListInSlots(editor, records);
  records = {};
  editor.saveRequested = true;
  std::string beside = SaveList(editor, true);
  if (beside.empty()) return 0;
  std::string besidePath = HostNameOf(editor.fileName);
  besidePath.resize(besidePath.size() - std::string("ZV2.CFG").size());
  Notice(HostNameOf(editor.fileName) + " was not replaced (" +
         (editor.notLoadable ? "it can't be replaced" : "it changed on disk meanwhile") +
         "); the list was written as " + besidePath + beside);
  return writtenBesideExitCode;
}

int RunListTextOption(EditorState& editor, const char* usageLine) {
  std::vector<std::string> words;
  for (int i = 1; i <= ParamCount(); ++i) words.push_back(ParamStr(i));
  auto option = std::find_if(words.begin(), words.end(), IsOptionWord);
  // --load=FILE is --load FILE.
  if (option != words.end() && option->rfind("--load=", 0) == 0) {
    std::string file = option->substr(7);
    *option = "--load";
    option = words.insert(option + 1, file) - 1;
  }
  if (option == words.end() || (*option != "--dump" && *option != "--load")) return -1;
  bool load = *option == "--load";
  std::string textFile;
  if (load) {
    if (option + 1 == words.end() || (option + 1)->empty() || IsOptionWord(*(option + 1)))
      return RefuseArguments("zvconfig", "--load needs the text file (- for standard input)", usageLine);
    textFile = *(option + 1);
    words.erase(option, option + 2);
  } else {
    words.erase(option);
  }
  // After "--" a word is the directory, whatever it begins with.
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (const std::string& word : words) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsOptionWord(word)) {
      return RefuseArguments("zvconfig", "unknown option " + PrintableWord(word), usageLine);
    } else {
      names.push_back(word);
    }
  }
  if (names.size() > 1) return RefuseArguments("zvconfig", "more than one directory", usageLine);
  std::string directory = names.empty() ? "" : names.front();
  return load ? LoadList(editor, textFile, directory) : DumpList(editor, directory);
}
