// Runs a full-screen program on a pseudo-terminal of 80x25 and measures it
// from the outside, as a user's terminal would see it:
//
//   ptydrive [options] -- program [arguments]
//
//   --marker TEXT   the screen is complete once TEXT has been shown (escape
//                   sequences left out); default "Quit/no save."
//   --end BYTES     the keys that end the program (default Alt-F10)
//   --runs N        start-up: N runs, each timed from the start to the marker
//   --idle SECONDS  CPU used while the program waits that long for a key
//   --key NAME=BYTES  a key to send after the first screen; the bytes the
//                   program writes back until it is quiet are counted
//   --quiet MS      the quiet period that ends a key's output (default 200)
//   --dump          also prints what came back for each key, escaped
//   --save N        N runs, each timed from the start to the marker (the
//                   load) and from the end keys to the program's end (with
//                   F10 as the end keys, the save), with its peak memory
//   --paste N       N pairs of runs, each timed from a key (--after) to its
//                   effect (--effect TEXT shown): in one run the key follows
//                   a paste (--paste-bytes, in one write), in the other
//                   nothing does; a key that is not acted on is typed again
//                   every 50 ms, as a user would
//
// BYTES may hold \e, \r, \n, \t and \xHH. Output is one "name value" line
// per figure, for the driver script.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string marker = "Quit/no save.";
  std::string endKeys = "\x1b[21;3~";
  int runs = 0;
  int saveRuns = 0;
  int idleSeconds = 0;
  int pasteRuns = 0;
  std::string pasteBytes;
  std::string afterKey;
  std::string effect;
  std::vector<std::pair<std::string, std::string>> keys;
  int quietMs = 200;
  bool dump = false;
  std::vector<char*> command;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ptydrive: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

std::string Unescape(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) {
    if (*s != '\\' || s[1] == '\0') {
      out += *s;
      continue;
    }
    ++s;
    switch (*s) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        char hex[3] = {s[1], s[1] != '\0' ? s[2] : '\0', '\0'};
        out += static_cast<char>(std::strtol(hex, nullptr, 16));
        s += 2;
        break;
      }
      default: out += *s;
    }
  }
  return out;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ptydrive: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--marker") {
      o.marker = value();
    } else if (a == "--end") {
      o.endKeys = Unescape(value());
    } else if (a == "--runs") {
      o.runs = std::atoi(value());
    } else if (a == "--save") {
      o.saveRuns = std::atoi(value());
    } else if (a == "--paste") {
      o.pasteRuns = std::atoi(value());
    } else if (a == "--paste-bytes") {
      o.pasteBytes = Unescape(value());
    } else if (a == "--after") {
      o.afterKey = Unescape(value());
    } else if (a == "--effect") {
      o.effect = value();
    } else if (a == "--idle") {
      o.idleSeconds = std::atoi(value());
    } else if (a == "--key") {
      std::string keyAndText = value();
      size_t eq = keyAndText.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "ptydrive: --key NAME=BYTES\n");
        std::exit(2);
      }
      o.keys.emplace_back(keyAndText.substr(0, eq), Unescape(keyAndText.c_str() + eq + 1));
    } else if (a == "--quiet") {
      o.quietMs = std::atoi(value());
    } else if (a == "--dump") {
      o.dump = true;
    } else {
      std::fprintf(stderr, "ptydrive: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  o.command.push_back(nullptr);
  if (o.command.size() < 2) {
    std::fprintf(stderr, "usage: ptydrive [options] -- program [arguments]\n");
    std::exit(2);
  }
  return o;
}

// The text a terminal shows, without its control sequences: enough to find
// a marker in the stream of a full-screen program.
struct VisibleText {
  enum { Text, Esc, Csi, Osc } state = Text;
  std::string text;
  void Feed(const char* data, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(data[k]);
      switch (state) {
        case Text:
          if (c == 0x1b) {
            state = Esc;
          } else if (c >= 0x20) {
            text += static_cast<char>(c);
          }
          break;
        case Esc:
          state = c == '[' ? Csi : c == ']' ? Osc : Text;
          break;
        case Csi:
          if (c >= 0x40 && c <= 0x7e) state = Text;
          break;
        case Osc:
          if (c == 0x07) state = Text;
          if (c == 0x1b) state = Esc;
          break;
      }
    }
  }
};

struct Child {
  pid_t pid = -1;
  int master = -1;
  Clock::time_point started;
};

Child Start(const Options& o) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  Child child;
  child.started = Clock::now();
  child.pid = forkpty(&child.master, nullptr, nullptr, &ws);
  if (child.pid < 0) Fail("forkpty");
  if (child.pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execvp(o.command[0], o.command.data());
    std::perror(o.command[0]);
    _exit(127);
  }
  return child;
}

// Reads what is there within timeoutMs; false at the end of the output.
bool ReadSome(Child& child, int timeoutMs, std::string& got) {
  pollfd p{child.master, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return true;
  if (ready < 0) Fail("poll");
  if (ready == 0) return true;
  char buf[8192];
  ssize_t n = read(child.master, buf, sizeof buf);
  if (n > 0) {
    got.append(buf, static_cast<size_t>(n));
    return true;
  }
  return false;  // EIO: the program closed the terminal
}

// Waits until the marker has been shown; returns the time from the start.
double WaitForMarker(Child& child, const Options& o) {
  VisibleText visible;
  for (;;) {
    std::string got;
    if (!ReadSome(child, 10000, got)) {
      std::fprintf(stderr, "ptydrive: the program ended before \"%s\" was shown\n", o.marker.c_str());
      std::exit(3);
    }
    if (got.empty()) {
      std::fprintf(stderr, "ptydrive: no \"%s\" within 10 s\n", o.marker.c_str());
      std::exit(3);
    }
    visible.Feed(got.data(), got.size());
    if (visible.text.find(o.marker) != std::string::npos)
      return std::chrono::duration<double, std::milli>(Clock::now() - child.started).count();
  }
}

// Everything the program writes until it has been quiet for quietMs.
std::string ReadUntilQuiet(Child& child, int quietMs) {
  std::string all;
  for (;;) {
    std::string got;
    if (!ReadSome(child, quietMs, got)) break;
    if (got.empty()) break;
    all += got;
  }
  return all;
}

void Send(Child& child, const std::string& bytes) {
  if (write(child.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("write");
}

// Ends the program with its own keys, reads it out and reaps it.
int End(Child& child, const Options& o) {
  Send(child, o.endKeys);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::string got;
    if (!ReadSome(child, 200, got)) break;
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "ptydrive: the end keys did not end the program; killing it\n");
      kill(child.pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.master);
  return status;
}

// CPU time the process has used, in nanoseconds (the scheduler's own count,
// finer than the clock ticks of /proc/PID/stat).
long long CpuNanoseconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  long long ns = -1;
  if (f != nullptr) {
    if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
    std::fclose(f);
  }
  if (ns >= 0) return ns;
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[1024];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  const char* p = std::strrchr(line, ')');
  unsigned long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<long long>(utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

long VoluntarySwitches(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long n = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  std::fclose(f);
  return n;
}

void MeasureStartup(const Options& o) {
  std::vector<double> ms;
  for (int run = 0; run < o.runs; ++run) {
    Child child = Start(o);
    ms.push_back(WaitForMarker(child, o));
    End(child, o);
  }
  for (double v : ms) std::printf("startup_run_ms %.3f\n", v);
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("startup_runs %zu\n", ms.size());
  std::printf("startup_median_ms %.3f\n", ms[ms.size() / 2]);
  std::printf("startup_mean_ms %.3f\n", sum / static_cast<double>(ms.size()));
  std::printf("startup_min_ms %.3f\n", ms.front());
  std::printf("startup_max_ms %.3f\n", ms.back());
}

// The load (start to marker) and the save (end keys to the end) of each run,
// and the most memory any run's process held.
void MeasureSave(const Options& o) {
  long maxRssKb = 0;
  for (int run = 0; run < o.saveRuns; ++run) {
    Child child = Start(o);
    double loadMs = WaitForMarker(child, o);
    ReadUntilQuiet(child, o.quietMs);
    Clock::time_point sent = Clock::now();
    Send(child, o.endKeys);
    std::string got;
    while (ReadSome(child, 10000, got)) {
      if (got.empty()) {
        std::fprintf(stderr, "ptydrive: the end keys did not end the program within 10 s\n");
        std::exit(3);
      }
      got.clear();
    }
    int status = 0;
    rusage usage{};
    if (wait4(child.pid, &status, 0, &usage) != child.pid) Fail("wait4");
    double saveMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    close(child.master);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "ptydrive: the program did not end with 0\n");
      std::exit(3);
    }
    maxRssKb = std::max(maxRssKb, usage.ru_maxrss);
    std::printf("load_run_ms %.3f\n", loadMs);
    std::printf("save_run_ms %.3f\n", saveMs);
  }
  std::printf("max_rss_kb %ld\n", maxRssKb);
}

// From sending the key to its effect on the screen; the key again every
// 50 ms while the effect has not shown.
double KeyToEffectMs(Child& child, const Options& o) {
  VisibleText visible;
  Clock::time_point sent = Clock::now();
  Clock::time_point again = sent;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= again) {
      Send(child, o.afterKey);
      again = now + std::chrono::milliseconds(50);
    }
    if (now - sent > std::chrono::seconds(30)) {
      std::fprintf(stderr, "ptydrive: no \"%s\" within 30 s of the key\n", o.effect.c_str());
      std::exit(3);
    }
    std::string got;
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(again - now).count());
    if (!ReadSome(child, std::max(wait, 1), got)) {
      std::fprintf(stderr, "ptydrive: the program ended before \"%s\" was shown\n", o.effect.c_str());
      std::exit(3);
    }
    visible.Feed(got.data(), got.size());
    if (visible.text.find(o.effect) != std::string::npos)
      return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  }
}

// Each pair: the key alone, and the key right after the paste, each in a
// program of its own from its first screen; which goes first alternates.
void MeasurePaste(const Options& o) {
  for (int run = 0; run < 2 * o.pasteRuns; ++run) {
    bool paste = (run % 2 == 0) == (run / 2 % 2 == 0);
    Child child = Start(o);
    WaitForMarker(child, o);
    ReadUntilQuiet(child, o.quietMs);
    if (paste) Send(child, o.pasteBytes);
    double ms = KeyToEffectMs(child, o);
    ReadUntilQuiet(child, o.quietMs);
    End(child, o);
    std::printf("%s_run_ms %.3f\n", paste ? "paste" : "alone", ms);
  }
}

void MeasureIdle(const Options& o) {
  Child child = Start(o);
  WaitForMarker(child, o);
  ReadUntilQuiet(child, o.quietMs);
  long long cpuBefore = CpuNanoseconds(child.pid);
  long switchesBefore = VoluntarySwitches(child.pid);
  auto t0 = Clock::now();
  size_t bytes = 0;
  auto until = t0 + std::chrono::seconds(o.idleSeconds);
  while (Clock::now() < until) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    std::string got;
    if (!ReadSome(child, std::max(left, 1), got)) break;
    bytes += got.size();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long long cpuAfter = CpuNanoseconds(child.pid);
  long switchesAfter = VoluntarySwitches(child.pid);
  End(child, o);
  double cpuMs = static_cast<double>(cpuAfter - cpuBefore) / 1e6;
  std::printf("idle_seconds %.3f\n", seconds);
  std::printf("idle_cpu_ms %.3f\n", cpuMs);
  std::printf("idle_cpu_percent %.4f\n", cpuMs / (seconds * 1000.0) * 100.0);
  std::printf("idle_wakeups_per_second %.1f\n", static_cast<double>(switchesAfter - switchesBefore) / seconds);
  std::printf("idle_output_bytes %zu\n", bytes);
}

void MeasureKeys(const Options& o) {
  Child child = Start(o);
  WaitForMarker(child, o);
  ReadUntilQuiet(child, o.quietMs);
  for (const auto& [name, bytes] : o.keys) {
    Send(child, bytes);
    std::string back = ReadUntilQuiet(child, o.quietMs);
    std::printf("key_bytes_%s %zu\n", name.c_str(), back.size());
    if (o.dump) std::printf("key_output_%s %s\n", name.c_str(), Escaped(back).c_str());
  }
  End(child, o);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o = ParseOptions(argc, argv);
  if (o.runs > 0) MeasureStartup(o);
  if (o.saveRuns > 0) MeasureSave(o);
  if (o.pasteRuns > 0) MeasurePaste(o);
  if (o.idleSeconds > 0) MeasureIdle(o);
  if (!o.keys.empty()) MeasureKeys(o);
  std::fflush(stdout);
  return 0;
}
