#include "doshost/process/failure_words.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

void FailureLine::Add(std::string_view words) {
  // length must not exceed sizeof text, or this subtraction wraps round and the copy runs past the
  // buffer. With 638 of 640 bytes used, a word of five keeps its first two. No ending zero is
  // written, so readers must go by length.
  size_t room = sizeof text - length;
  size_t count = words.size() < room ? words.size() : room;
  std::memcpy(text + length, words.data(), count);
  length += count;
}

void FailureLine::AddNumber(uint64_t number) {
  char digits[24];
  size_t count = 0;
  // Digits come out lowest first, 407 as 7, 0, 4, and are added from the back. Testing at the end
  // of the loop gives 0 its one digit; the largest 64-bit number has 20, so the array is long
  // enough.
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) {
    char digit = digits[--count];
    Add(std::string_view(&digit, 1));
  }
}

// A name from the command line or a file may hold bytes that act on the
// terminal; they are shown as '?'.
static void AddPrintable(std::string_view name, FailureLine& line) {
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control bytes, turning UTF-8 names into question marks.
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    line.Add(control ? std::string_view("?") : std::string_view(&c, 1));
  }
}

static const char* WordsOfErrno(int hostErrno) {
  switch (hostErrno) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a name on the way is not a directory";
    case ENAMETOOLONG: return "the name is too long";
    case ELOOP: return "too many symbolic links on the way";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ETXTBSY:
    case EBUSY: return "is in use";
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file would grow too large";
    case ENOMEM: return "not enough memory";
    case EIO: return "input/output error";
    default: return nullptr;
  }
}

// What each DOS error number means, the one table of the four programs:
// the words of a failure a program met itself, and the code's short name
// for a list of another program's exit codes.
static constexpr struct {
  DosError code;
  DosErrorWords words;
} dosErrorWords[] = {
    {ErrFileNotFound, {"no such file", "file not found"}},
    {ErrPathNotFound, {"no such directory", "path not found"}},
    {ErrTooManyOpenFiles, {"too many files are open", "too many open files"}},
    {ErrAccessDenied, {"access denied", "access denied"}},
    {ErrDiskRead, {"ends inside a record", "read error"}},
    {ErrDiskWrite, {"the disk is full", "disk full"}},
    {ErrInvalidNumber, {"holds no number", "invalid number"}},
    {ErrWriteProtected, {"the disk is write-protected", "the disk is write-protected"}},
    {ErrDriveNotReady, {"the drive is not ready", "the drive is not ready"}},
    {ErrGeneralFailure, {"the system reported a general failure", "general failure of the device"}},
    {ErrHeapOverflow, {"not enough memory", "out of memory"}},
};

DosErrorWords WordsOfDosError(int code) {
  for (const auto& row : dosErrorWords)
    if (row.code == code) return row.words;
  return {"failed", nullptr};
}

static const char* WordsOfCode(int code) { return WordsOfDosError(code).failure; }

// What the call was doing, for the failures of a call other than the open,
// whose errno alone would not say it.
static const char* VerbOfCall(std::string_view call) {
  if (call == "read" || call == "pread") return "cannot be read: ";
  if (call == "write" || call == "fsync" || call == "fdatasync" || call == "close" || call == "truncate" ||
      call == "setxattr")
    return "cannot be written: ";
  if (call == "rename" || call == "link") return "cannot be replaced: ";
  if (call == "unlink") return "cannot be removed: ";
  return "";
}

static void AddErrnoWords(const HostFailure& failure, FailureLine& line) {
  const char* words = WordsOfErrno(failure.hostErrno);
  // The C library's description is null for an errno it does not know. WordsOfCode has a default,
  // so Add is not handed a null pointer.
  if (words == nullptr) words = strerrordesc_np(failure.hostErrno);
  if (words == nullptr) words = WordsOfCode(failure.code);
  line.Add(words);
}

void AddWhatHappened(const HostFailure& failure, FailureLine& line) {
  if (!failure.found.empty()) {
    line.Add(failure.found);
    if (failure.hostErrno != 0) {
      line.Add(" (");
      AddErrnoWords(failure, line);
      line.Add(")");
    }
    return;
  }
  if (failure.hostErrno != 0) {
    // A write that fails with ENOSPC gives "cannot be written: the disk is full"; a call without a
    // verb gives "the disk is full" alone.
    line.Add(VerbOfCall(failure.call));
    AddErrnoWords(failure, line);
    return;
  }
  line.Add(WordsOfCode(failure.code));
}

// "is a FIFO", "holds the new list": words that follow the file's name as
// a sentence does; others ("no such file") follow a colon.
static bool ReadsAsPredicate(std::string_view words) {
  // The blank ending each entry makes whole words match, so "issue" is not taken for "is". "cannot
  // " also catches what VerbOfCall puts in front.
  for (std::string_view verb : {"is ", "has ", "holds ", "belongs ", "can't ", "cannot ", "kept ", "goes ", "ends "})
    if (words.substr(0, verb.size()) == verb) return true;
  return false;
}

void AddFileAndWhatHappened(const HostFailure& failure, std::string_view fallbackFile, FailureLine& line) {
  std::string_view file = failure.file.empty() ? fallbackFile : std::string_view(failure.file);
  if (file.empty()) {
    AddWhatHappened(failure, line);
    return;
  }
  // Built apart from line, because its first word must be known before anything can follow the
  // file's name.
  FailureLine what;
  AddWhatHappened(failure, what);
  bool predicate = ReadsAsPredicate(what.View());
  // A bare name says nothing of where it was looked for: "ZV.CFG: no such
  // file in DIR", "ZV2.CFG in DIR cannot be written: ...".
  bool bare = file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos;
  char directory[512];
  // The directory is left out when the failure brought its own text, and also when getcwd fails,
  // as it does for a path that does not fit the array.
  bool inDirectory = bare && failure.found.empty() && getcwd(directory, sizeof directory) != nullptr;
  AddPrintable(file, line);
  if (inDirectory && predicate) {
    line.Add(" in ");
    AddPrintable(directory, line);
  }
  line.Add(predicate ? " " : ": ");
  line.Add(what.View());
  if (inDirectory && !predicate) {
    line.Add(" in ");
    AddPrintable(directory, line);
  }
}

void PlainFailureWords(const void*, const HostFailure& failure, FailureLine& line) { AddFileAndWhatHappened(failure, "", line); }
