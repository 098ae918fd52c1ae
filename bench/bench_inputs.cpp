// Makes the input files of the benchmarks:
//
//   bench_inputs zvcfg FILE RECORDS
//       a first-version ZV.CFG of RECORDS 62-byte records, all twelve kinds
//   bench_inputs handoff FILE LINES TEXTFILE [PACKET]
//       a hand-off file whose message has LINES text lines (line 17 says
//       so), taken from the DOS text TEXTFILE over and over
//   bench_inputs screen DIR FILE
//       ZVCONFIG's first full screen of DIR/ZV2.CFG, drawn in-process: the
//       80x25 cells (character, then attribute) row by row
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doshost/process/program_args.h"
#include "doshost/console/screen_model.h"
#include "tests/support/test_console.h"
#include "zvconfig/editor.h"
#include "zvconv/legacy_record.h"

static int Usage() {
  std::fputs(
      "usage: bench_inputs zvcfg FILE RECORDS\n"
      "       bench_inputs handoff FILE LINES TEXTFILE [PACKET]\n"
      "       bench_inputs screen DIR FILE\n",
      stderr);
  return 2;
}

static void PutConference(LegacyFilterRecord& record, int slot, int16_t value) {
  auto bits = static_cast<uint16_t>(value);
  record.conferences[2 * slot] = static_cast<uint8_t>(bits & 0xFF);
  record.conferences[2 * slot + 1] = static_cast<uint8_t>(bits >> 8);
}

static int MakeLegacyConfig(const char* path, long records) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  static const char* const names[] = {"ANN SMITH", "BOB JONES", "SYSOP", "ALL", "CAROL WEATHERBY-HOLLINGSWORTH"};
  for (long i = 0; i < records; ++i) {
    LegacyFilterRecord record{};
    record.kind = static_cast<uint8_t>(i % 12 + 1);
    Assign(record.name, names[i % 5]);
    Assign(record.packetName, i % 3 == 0 ? "*" : "COBWEB");
    for (int slot = 0; slot < static_cast<int>(conferenceSlots); ++slot)
      PutConference(record, slot, slot < static_cast<int>(i % 4) ? static_cast<int16_t>(slot * 7 + 1) : -1);
    if (std::fwrite(&record, sizeof record, 1, f) != 1) {
      std::perror(path);
      return 1;
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

// The lines of a DOS text: up to a Ctrl-Z, split at CR LF.
static std::vector<std::string> DosLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = text.find('\x1a');
  if (end != std::string::npos) text.resize(end);
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t cr = text.find("\r\n", from);
    if (cr == std::string::npos) cr = text.size();
    lines.push_back(text.substr(from, cr - from));
    from = cr + 2;
  }
  return lines;
}

static int MakeHandoff(const char* path, long lineCount, const char* textPath, const char* packet) {
  std::vector<std::string> lines = DosLines(textPath);
  if (lines.empty()) {
    std::fprintf(stderr, "%s: no text lines\n", textPath);
    return 1;
  }
  std::string out;
  const std::string head[] = {"Qmail DeLuxe2 message hand-off", "Cobweb BBS", "-", "Tallinn, +372 555 0100",
                              "-", "-", packet, "12", "4711", "*", "03-14-95", "21:07", "Bob Jones",
                              "Ann Smith", "Turtle pictures", "4700", std::to_string(lineCount)};
  for (const std::string& line : head) out += line + "\r\n";
  for (long i = 0; i < lineCount; ++i) out += lines[static_cast<size_t>(i) % lines.size()] + "\r\n";
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

// The editor runs until it waits for its first key; the screen is then the
// one a terminal shows first.
static int DumpFirstScreen(char* dir, const char* path) {
  char program[] = "zvconfig";
  char* argv[] = {program, dir};
  SetProgramArgs(2, argv);
  UseTestConsole();
  try {
    EditorState editor;
    RunEditor(editor);
  } catch (const KeyScriptExhausted&) {
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(screen.cells, sizeof screen.cells, 1, f) != 1 || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  std::string what = argv[1];
  if (what == "zvcfg" && argc == 4) return MakeLegacyConfig(argv[2], std::atol(argv[3]));
  if (what == "handoff" && (argc == 5 || argc == 6))
    return MakeHandoff(argv[2], std::atol(argv[3]), argv[4], argc == 6 ? argv[5] : "BENCH");
  if (what == "screen" && argc == 4) return DumpFirstScreen(argv[2], argv[3]);
  return Usage();
}
