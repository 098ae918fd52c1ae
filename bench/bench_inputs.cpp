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
//   bench_inputs qwk DIR MESSAGES
//       a QWK packet as a directory: CONTROL.DAT and MESSAGES.DAT of
//       MESSAGES messages, each a header block and one block of text, in
//       four conferences, names and subjects of every length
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
      "       bench_inputs screen DIR FILE\n"
      "       bench_inputs qwk DIR MESSAGES\n",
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

// A field of a QWK header: left-aligned, blank-filled.
static void PutField(std::string& block, size_t at, size_t width, const std::string& text) {
  block.replace(at, width, (text + std::string(width, ' ')).substr(0, width));
}

static int MakeQwkPacket(const std::string& dir, long messages) {
  std::string control = "Bench BBS\r\nNowhere\r\n555-0100\r\nSysop\r\n0,BENCH\r\n";
  FILE* f = std::fopen((dir + "/CONTROL.DAT").c_str(), "wb");
  if (f == nullptr || std::fwrite(control.data(), 1, control.size(), f) != control.size() || std::fclose(f) != 0) {
    std::perror(dir.c_str());
    return 1;
  }
  f = std::fopen((dir + "/MESSAGES.DAT").c_str(), "wb");
  if (f == nullptr) {
    std::perror(dir.c_str());
    return 1;
  }
  std::string out = std::string("Produced by bench_inputs") + std::string(128 - 24, ' ');
  static const char* const names[] = {"ALL", "A. WRITER", "SOMEONE WITH A NAME OF 25", "BO"};
  for (long n = 1; n <= messages; ++n) {
    std::string head(128, ' ');
    head[0] = n % 3 == 0 ? '-' : ' ';
    PutField(head, 1, 7, std::to_string(n));
    PutField(head, 8, 8, "12-23-26");
    PutField(head, 16, 5, "20:00");
    PutField(head, 21, 25, names[n % 4]);
    PutField(head, 46, 25, names[(n + 1) % 4]);
    PutField(head, 71, 25, "Subject " + std::string(static_cast<size_t>(n % 18), 'x'));
    PutField(head, 116, 6, "2");
    head[122] = static_cast<char>(n % 97 == 0 ? 226 : 225);
    uint16_t conference = static_cast<uint16_t>(n % 4);
    head[123] = static_cast<char>(conference & 0xFF);
    head[124] = static_cast<char>(conference >> 8);
    head[125] = static_cast<char>(n & 0xFF);
    head[126] = static_cast<char>((n >> 8) & 0xFF);
    std::string text = "The text of message " + std::to_string(n) + ".\xE3" "Another line.\xE3";
    out += head + text + std::string(128 - text.size(), ' ');
    if (out.size() >= (1u << 20)) {
      if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) break;
      out.clear();
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(dir.c_str());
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
  if (what == "qwk" && argc == 4) return MakeQwkPacket(argv[2], std::atol(argv[3]));
  return Usage();
}
