// In-process figures behind the whole-process ones of bench/run.sh: the
// parts of STOWMAIL and ZVCONV that the process start and the disk hide.
// Files go into the directory named by ZV_BENCH_DIR (the current one without).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/files/record_file.h"
#include "doshost/files/locked_append.h"
#include "doshost/files/text_file.h"
#include "doshost/calls/host_io.h"
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"
#include "stowmail/archive_writer.h"
#include "stowmail/handoff_file.h"
#include "zvconv/legacy_record.h"
#include "zvconv/zvconv.h"

namespace {

std::string WorkPath(const char* name) {
  const char* dir = std::getenv("ZV_BENCH_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : ".") + "/" + name;
}

[[noreturn]] void Abort(const char* what) {
  std::fprintf(stderr, "zv_benchmarks: %s\n", what);
  std::exit(2);
}

HandoffMessage SampleMessage() {
  HandoffMessage m{};
  Assign(m.sourceName, "Cobweb BBS");
  Assign(m.sourceDetail, "Tallinn, +372 555 0100");
  Assign(m.packetId, "BENCH");
  Assign(m.conferenceNumber, "12");
  Assign(m.messageNumber, "4711");
  m.status = '*';
  Assign(m.postedDate, "03-14-95");
  Assign(m.postedTime, "21:07");
  Assign(m.toUser, "Bob Jones");
  Assign(m.fromUser, "Ann Smith");
  Assign(m.subjectLine, "Turtle pictures");
  Assign(m.referNumber, "4700");
  return m;
}

uint8_t handoffBuffer[fileBufferSize];

// A message without text lines needs no hand-off file to copy from.
TextFile noHandoff;

// An archive of about `size` bytes whose last kilobyte is real archive text
// (a header and blocks); what lies before it is a hole.
std::string MakeArchive(const char* name, off_t size) {
  std::string path = WorkPath(name);
  std::string tailPath = path + ".tail";
  HandoffMessage m = SampleMessage();
  for (int i = 0; i < 2; ++i) {
    LockedAppend file;
    if (OpenArchive(file, tailPath, m, 0, AppendOptions{})) WriteArchiveHeader(file, m);
    WriteMessageBlock(file, m, noHandoff);
    FinishLockedAppend(file);
  }
  struct stat st{};
  if (stat(tailPath.c_str(), &st) != 0) Abort("no archive tail");
  std::vector<char> tail(static_cast<size_t>(st.st_size));
  int in = open(tailPath.c_str(), O_RDONLY);
  if (in < 0 || read(in, tail.data(), tail.size()) != static_cast<ssize_t>(tail.size())) Abort("archive tail");
  close(in);
  unlink(tailPath.c_str());
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  off_t start = size > st.st_size ? size - st.st_size : 0;
  if (out < 0 || pwrite(out, tail.data(), tail.size(), start) != static_cast<ssize_t>(tail.size())) Abort("archive");
  close(out);
  return path;
}

// STOWMAIL's part of one run that depends on the archive: opening it for
// appending (the Ctrl-Z look-back) and writing one block into the buffer.
void BM_AppendOneBlock(benchmark::State& state) {
  off_t size = static_cast<off_t>(state.range(0));
  std::string path = MakeArchive(size > 4096 ? "BIG.ZV" : "SMALL.ZV", size);
  HandoffMessage m = SampleMessage();
  for (auto _ : state) {
    LockedAppend archive;
    OpenArchive(archive, path, m, 0, AppendOptions{});
    WriteMessageBlock(archive, m, noHandoff);
    // Closed without the commit: the archive stays as it was, and the
    // block is the same for both sizes.
    HostClose(archive.file.fd);
    HostClose(archive.dirFd);
  }
  unlink(path.c_str());
}
BENCHMARK(BM_AppendOneBlock)->Arg(1024)->Arg(off_t{1} << 30)->Unit(benchmark::kMicrosecond);

// The same with the close: the block written out and flushed to the disk,
// as a run ends. The archive is cut back (and that flushed) untimed.
void BM_AppendOneBlockAndClose(benchmark::State& state) {
  off_t size = static_cast<off_t>(state.range(0));
  std::string path = MakeArchive(size > 4096 ? "BIG.ZV" : "SMALL.ZV", size);
  struct stat st{};
  stat(path.c_str(), &st);
  HandoffMessage m = SampleMessage();
  for (auto _ : state) {
    LockedAppend archive;
    OpenArchive(archive, path, m, 0, AppendOptions{});
    WriteMessageBlock(archive, m, noHandoff);
    FinishLockedAppend(archive);
    state.PauseTiming();
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || ftruncate(fd, st.st_size) != 0 || fsync(fd) != 0) Abort("cannot cut the archive back");
    close(fd);
    state.ResumeTiming();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_AppendOneBlockAndClose)->Arg(1024)->Arg(off_t{1} << 30)->Unit(benchmark::kMicrosecond);

std::string handoffPath;

// A hand-off file of 32,767 text lines (the most one run copies), made by
// bench/run.sh.
const std::string& HandoffPath() {
  if (handoffPath.empty()) {
    handoffPath = WorkPath("HANDOFF.TXT");
    if (access(handoffPath.c_str(), R_OK) != 0) Abort("ZV_BENCH_DIR/HANDOFF.TXT is missing (bench/run.sh makes it)");
  }
  return handoffPath;
}

// Empties the archive of a copy benchmark, untimed: the next round appends
// to an empty file again.
void EmptyArchive(const std::string& path) {
  if (truncate(path.c_str(), 0) != 0) Abort("cannot empty the copy archive");
}

// STOWMAIL's copying of the message text, line by line through the two
// 5120-byte buffers, into an archive opened as the program opens it (the
// lock, the journal): the CPU side of the copy. What goes to the disk is
// left out, as in the baseline: the close, with the last write and the
// flush, and the journal that a long block writes and flushes when it
// outgrows what is gathered, which happens here with the block's head,
// untimed, so that the whole copy streams as the program's does past its
// first 64 KiB.
void BM_CopyMessageText(benchmark::State& state) {
  std::string path = WorkPath("COPY.ZV");
  int64_t bytes = 0;
  AppendOptions streamAtOnce;
  streamAtOnce.gatherLimit = 0;
  for (auto _ : state) {
    TextFile handoff;
    LockedAppend archive;
    HandoffMessage m{};
    AssignTextFile(handoff, HandoffPath(), handoffBuffer);
    ResetTextFile(handoff);
    ReadHandoffHead(handoff, m);
    OpenArchive(archive, path, m, 0, streamAtOnce);
    state.PauseTiming();
    WriteBlockHead(archive, m);
    state.ResumeTiming();
    CopyMessageText(handoff, archive, m.lineCount);
    state.PauseTiming();
    FinishLockedAppend(archive);
    CloseTextFile(handoff);
    EmptyArchive(path);
    state.ResumeTiming();
    struct stat st{};
    stat(HandoffPath().c_str(), &st);
    bytes += st.st_size;
  }
  state.SetBytesProcessed(bytes);
  unlink(path.c_str());
}
BENCHMARK(BM_CopyMessageText)->Unit(benchmark::kMillisecond);

// The same bytes read and written 5120 at a time with nothing done to them,
// into a file of the same directory; closed and emptied untimed.
void BM_CopyBaseline(benchmark::State& state) {
  std::string path = WorkPath("COPY.TXT");
  int64_t bytes = 0;
  char buffer[fileBufferSize];
  for (auto _ : state) {
    int in = open(HandoffPath().c_str(), O_RDONLY);
    int out = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    ssize_t got;
    while ((got = read(in, buffer, sizeof buffer)) > 0) {
      if (write(out, buffer, static_cast<size_t>(got)) != got) Abort("write");
      bytes += got;
    }
    state.PauseTiming();
    close(out);
    close(in);
    EmptyArchive(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  unlink(path.c_str());
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

constexpr long zvconvRecords = 100000;

std::string LegacyConfig() {
  std::string path = WorkPath("BENCH-ZV.CFG");
  if (access(path.c_str(), R_OK) == 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Abort("cannot write BENCH-ZV.CFG");
  for (long i = 0; i < zvconvRecords; ++i) {
    LegacyFilterRecord record{};
    record.kind = static_cast<uint8_t>(i % 12 + 1);
    Assign(record.name, "ANN SMITH");
    Assign(record.packetName, "COBWEB");
    std::fwrite(&record, sizeof record, 1, f);
  }
  std::fclose(f);
  return path;
}

// ZVCONV's conversion of 100,000 records, in-process: ZV.CFG of the
// benchmark directory into a new ZV2.CFG beside it, written through its
// temporary file and flushed, as a run does it.
void BM_ConvertLegacyFile(benchmark::State& state) {
  std::string in = LegacyConfig();
  std::string dir = WorkPath("zvconv-inprocess");
  mkdir(dir.c_str(), 0777);
  if (link(in.c_str(), (dir + "/ZV.CFG").c_str()) != 0 && errno != EEXIST) Abort("cannot give ZV.CFG its name");
  std::string back = std::filesystem::current_path();
  if (chdir(dir.c_str()) != 0) Abort("cannot enter the ZVCONV directory");
  for (auto _ : state) {
    if (ConvertLegacyFile() != 0) Abort("ZVCONV failed");
  }
  if (chdir(back.c_str()) != 0) Abort("cannot go back");
  state.SetItemsProcessed(state.iterations() * zvconvRecords);
}
BENCHMARK(BM_ConvertLegacyFile)->Unit(benchmark::kMillisecond);

// The same reads and writes with nothing done to the records: the input in
// blocks of 2048 records, as many bytes as the output in blocks of 2048 of
// its records, into a new file that is flushed and renamed over the old.
void BM_RecordBlocksBaseline(benchmark::State& state) {
  std::string in = LegacyConfig();
  std::string out = WorkPath("BENCH-ZV2.CFG");
  std::string temporary = out + ".new";
  static unsigned char legacy[2048 * legacyRecordSize];
  static unsigned char records[2048 * filterRecordSize];
  for (auto _ : state) {
    int from = open(in.c_str(), O_RDONLY);
    int to = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ssize_t got;
    while ((got = read(from, legacy, sizeof legacy)) > 0) {
      size_t bytes = static_cast<size_t>(got) / legacyRecordSize * filterRecordSize;
      if (write(to, records, bytes) != static_cast<ssize_t>(bytes)) Abort("write");
    }
    if (fsync(to) != 0 || rename(temporary.c_str(), out.c_str()) != 0) Abort("flush");
    close(to);
    close(from);
  }
  state.SetItemsProcessed(state.iterations() * zvconvRecords);
}
BENCHMARK(BM_RecordBlocksBaseline)->Unit(benchmark::kMillisecond);

// The end test alone (position and size of the file), once per record.
void BM_RecordFileAtEnd(benchmark::State& state) {
  RecordFile file;
  AssignRecordFile(file, LegacyConfig(), legacyRecordSize);
  ResetRecordFile(file);
  for (auto _ : state) benchmark::DoNotOptimize(RecordFileAtEnd(file));
  CloseRecordFile(file);
}
BENCHMARK(BM_RecordFileAtEnd)->Unit(benchmark::kNanosecond);

// The conversion alone, in memory.
void BM_ConvertRecord(benchmark::State& state) {
  LegacyFilterRecord legacy{};
  legacy.kind = 3;
  Assign(legacy.name, "CAROL WEATHERBY-HOLLINGSWORTH");
  Assign(legacy.packetName, "COBWEB");
  FilterRecord buffer{};
  for (auto _ : state) {
    ConvertRecord(legacy, buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ConvertRecord)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  // A failure report would end the process; here it is a broken set-up.
  SetExitHandler([](int code) {
    std::fprintf(stderr, "zv_benchmarks: the code under test ended with %d\n", code);
    std::_Exit(2);
  });
  // The console as STOWMAIL starts it (the null one here): the writer shows
  // its progress on row 6.
  ConsoleInit(ConsoleMode::InPlace, OpenNoTerminalConsole);
  InitConsoleKit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
