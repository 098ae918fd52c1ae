#include "doshost/process/failure_report.h"

#include <errno.h>  // program_invocation_short_name
#include <unistd.h>

#include <string>

#include "doshost/process/program_end.h"
#include "doshost/text/fnv1a.h"

ErrorLocation LocationOf(const std::source_location& where) {
  const char* name = where.file_name();
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  uint32_t hash = Fnv1a(std::string_view(base));
  return ErrorLocation{static_cast<uint16_t>(hash & 0xFFFF), static_cast<uint16_t>(where.line() & 0xFFFF)};
}

static char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

static char* PutHex4(char* out, uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = digits[(value >> shift) & 0xF];
  return out;
}

// Written by hand, without snprintf, so that it is safe wherever a program ends.
int FormatRunErrorReport(int code, ErrorLocation at, char* out) {
  unsigned number = static_cast<unsigned>(code < 0 ? -code : code) % 1000;
  char* p = PutText(out, "Runtime error ");
  *p++ = static_cast<char>('0' + number / 100);
  *p++ = static_cast<char>('0' + number / 10 % 10);
  *p++ = static_cast<char>('0' + number % 10);
  p = PutText(p, " at ");
  p = PutHex4(p, at.segment);
  *p++ = ':';
  p = PutHex4(p, at.offset);
  p = PutText(p, ".\r\n");
  *p = '\0';
  return static_cast<int>(p - out);
}

// The program's name and words, set once at its start.
struct FailureWording {
  const char* program = nullptr;
  FailureWords words = nullptr;
  const void* context = nullptr;
};
static FailureWording wording;

void SetFailureWords(const char* program, FailureWords words, const void* context) {
  wording.program = program;
  wording.words = words;
  wording.context = context;
  SetEndNotesName(program);
}

static std::string NoticeLine(std::string_view words) {
  std::string line = wording.program != nullptr ? wording.program : program_invocation_short_name;
  line += ": ";
  line += words;
  return line;
}

void Notice(std::string_view words) {
  std::string line = NoticeLine(words) + "\n";
  WriteAllSignalSafe(STDERR_FILENO, line.data(), line.size());
}

void NoticeAtEnd(std::string_view words) { SayAtEnd(words); }

void WordsOfFailure(const HostFailure& failure, FailureLine& line) {
  if (wording.program != nullptr) {
    line.Add(wording.program);
    line.Add(": ");
  }
  size_t start = line.length;
  try {
    (wording.words != nullptr ? wording.words : PlainFailureWords)(wording.context, failure, line);
  } catch (...) {
    // A program's words may need storage that a failing run has no more of:
    // what happened is said still.
    line.length = start;
    AddWhatHappened(failure, line);
  }
}

void ReportFailure(const HostFailure& failure) {
  // The words are made while the program's state is still as it failed;
  // the hooks then give the terminal back, so the report is not drawn over.
  FailureLine words;
  WordsOfFailure(failure, words);
  words.length = words.length < sizeof words.text ? words.length : sizeof words.text - 1;
  words.text[words.length++] = '\n';
  RunExitHooks();
  char report[48];
  int length = FormatRunErrorReport(failure.code, LocationOf(failure.where), report);
  WriteAllSignalSafe(STDOUT_FILENO, report, static_cast<size_t>(length));
  WriteAllSignalSafe(STDERR_FILENO, words.text, words.length);
  EndWithCode(failure.code);
}
