#include "tmux_harness.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "tests/support/program_launcher.h"

extern char** environ;

namespace {

constexpr std::chrono::milliseconds pollInterval{20};
const char* const sessionName = "zv";
const char* const endMarker = "\x1b_zv-run-ended";

// Runs argv (found on PATH) with env; returns its standard output.
std::string RunCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* exitStatus) {
  Launch launch = ProgramLaunch(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), env);
  launch.binDirectory.clear();
  launch.standardError = "/dev/null";
  Outcome outcome = RunProgram(launch);
  if (exitStatus != nullptr) *exitStatus = outcome.Code();
  return outcome.out;
}

// The test's environment for tmux, without what would tie it to a tmux the
// tests themselves may be running in.
std::vector<std::string> TmuxEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The lengths 5 and 10 take in the equals sign, so TMUX_TMPDIR, which decides where the socket
    // goes, is still passed on.
    if (std::strncmp(*e, "TMUX=", 5) == 0 || std::strncmp(*e, "TMUX_PANE=", 10) == 0) continue;
    env.emplace_back(*e);
  }
  return env;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  return static_cast<bool>(f);
}

// Probes before it looks at the clock, so a zero timeout still gets one try and a change during
// the last sleep still counts. It can overrun the timeout by a sleep and a probe.
template <typename Done>
bool PollUntil(std::chrono::milliseconds timeout, Done done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pollInterval);
  }
}

}  // namespace

bool TmuxTerminal::Available() {
  static const bool available = [] {
    int status = -1;
    std::string version = RunCaptured({"tmux", "-V"}, TmuxEnvironment(), &status);
    return status == 0 && version.rfind("tmux", 0) == 0;
  }();
  return available;
}

// Within single quotes sh takes every character as it is except the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string TmuxTerminal::Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

TmuxTerminal::TmuxTerminal() {
  static std::atomic<int> counter{0};
  // The pid keeps parallel test processes apart, the counter the terminals within one: process
  // 4711 gets zv-e2e-4711-0, then zv-e2e-4711-1.
  socket = "zv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

TmuxTerminal::~TmuxTerminal() {
  if (started) {
    // tmux leaves its socket file behind when the server is killed.
    std::string socketPath = Tmux({"display-message", "-p", "#{socket_path}"});
    while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
    Tmux({"kill-server"});
    // Empty output or an error text lacks the socket name, so nothing else gets deleted.
    if (socketPath.find(socket) != std::string::npos) unlink(socketPath.c_str());
  }
}

std::string TmuxTerminal::Tmux(const std::vector<std::string>& args, int* exitStatus) {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCaptured(argv, TmuxEnvironment(), exitStatus);
}

bool TmuxTerminal::Start(const std::string& command, const Options& options) {
  if (dir.empty() || started) return false;
  const std::string q = Quote(dir);
  // The program's own shell: its pid is the program's (exec), its settings
  // are the test's.
  std::string program = "echo $$ > " + q + "/pid.part && mv " + q + "/pid.part " + q + "/pid\n";
  program += "ulimit -c 0 2>/dev/null\n";  // the crash endings leave no core files
  // Short tones: the test build's programs wait 20 ms at most for one (a
  // test may say otherwise in its own environment).
  program += "export DOSHOST_TONE_MS=20\n";
  for (const std::string& e : options.environment) program += "export " + Quote(e) + "\n";
  program += "cd " + Quote(options.workDir.empty() ? dir : options.workDir) + " || exit 125\n";
  program += options.preamble + "\n";
  program += "exec " + command + "\n";
  // The terminal's shell: waits for the go (so the recording of the
  // terminal has begun), keeps the settings before and after, and the code.
  // A trapped SIGINT lets it outlive a Ctrl-C meant for the program.
  std::string run = "trap : INT\n";
  run += "while [ ! -e " + q + "/go ]; do sleep 0.01; done\n";
  run += "stty -g > " + q + "/stty.before 2>/dev/null\n";
  run += "sh " + q + "/program.sh > " + q + "/stdout 2> " + q + "/stderr\n";
  run += "echo $? > " + q + "/rc.part\n";
  run += "stty -g > " + q + "/stty.after 2>/dev/null\n";
  run += "mv " + q + "/rc.part " + q + "/rc\n";
  // The end mark (an APC string, which changes nothing on the screen) tells
  // when the recording of the terminal is complete; the shell then stays, so
  // that tmux writes no note of a dead pane over the screen.
  run += "printf '\\033_zv-run-ended\\033\\\\'\n";
  run += "exec sleep 86400\n";
  if (!WriteFile(Path("program.sh"), program) || !WriteFile(Path("run.sh"), run)) return false;

  int status = -1;
  Tmux({"start-server", ";",
        "set-option", "-g", "default-terminal", options.term, ";",
        "set-option", "-s", "escape-time", "0", ";",
        "set-option", "-g", "status", "off", ";",
        "set-option", "-g", "remain-on-exit", "on", ";",
        "new-session", "-d", "-s", sessionName, "-x", std::to_string(options.width), "-y",
        std::to_string(options.height), "sh " + q + "/run.sh", ";",
        "pipe-pane", "-o", "-t", sessionName, "cat >> " + q + "/terminal.out"},
       &status);
  if (status != 0) return false;
  started = true;
  return WriteFile(Path("go"), "");
}

void TmuxTerminal::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", sessionName};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

// -l types the text instead of looking up key names, and -- lets it begin with a dash, as -1 does.
void TmuxTerminal::SendText(const std::string& text) { Tmux({"send-keys", "-t", sessionName, "-l", "--", text}); }

std::string TmuxTerminal::Screen(bool withColours) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", sessionName};
  if (withColours) args.insert(args.begin() + 1, "-e");
  return Tmux(args);
}

std::vector<std::string> TmuxTerminal::ScreenLines(bool withColours) {
  std::vector<std::string> lines;
  std::string s = Screen(withColours);
  // Blank rows stay as empty strings, so an index is a screen row; the final newline adds none.
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool TmuxTerminal::WaitForText(const std::string& needle, Duration timeout, bool withColours) {
  return PollUntil(timeout, [&] { return Screen(withColours).find(needle) != std::string::npos; });
}

// Also true at once if needle has not shown yet, so wait for it to appear first.
bool TmuxTerminal::WaitForTextGone(const std::string& needle, Duration timeout) {
  return PollUntil(timeout, [&] { return Screen().find(needle) == std::string::npos; });
}

std::string TmuxTerminal::ReadFile(const std::string& name) const {
  std::ifstream f(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool TmuxTerminal::WaitForFile(const std::string& name, Duration timeout) {
  return PollUntil(timeout, [&] { return access(Path(name).c_str(), F_OK) == 0; });
}

bool TmuxTerminal::Exited() { return access(Path("rc").c_str(), F_OK) == 0; }

int TmuxTerminal::WaitForExit(Duration timeout) {
  if (!started || !WaitForFile("rc", timeout)) return -1;
  return std::atoi(ReadFile("rc").c_str());
}

int TmuxTerminal::ProgramPid(Duration timeout) {
  if (!started || !WaitForFile("pid", timeout)) return -1;
  return std::atoi(ReadFile("pid").c_str());
}

bool TmuxTerminal::Signal(int sig) {
  int pid = ProgramPid();
  // The check on pid matters: kill with -1 would signal every process the user may signal.
  return pid > 0 && kill(pid, sig) == 0;
}

bool TmuxTerminal::Resize(int width, int height) {
  int status = -1;
  Tmux({"resize-window", "-t", sessionName, "-x", std::to_string(width), "-y", std::to_string(height)}, &status);
  return status == 0;
}

std::string TmuxTerminal::Stdout() { return ReadFile("stdout"); }
std::string TmuxTerminal::Stderr() { return ReadFile("stderr"); }
std::string TmuxTerminal::SttyBefore() { return ReadFile("stty.before"); }
std::string TmuxTerminal::SttyAfter() { return ReadFile("stty.after"); }

std::string TmuxTerminal::TerminalOutput() {
  // rc is there before the end mark has passed through the pane and cat, hence the second wait.
  // While the program runs, what has been recorded so far is returned.
  if (Exited()) PollUntil(defaultTimeout, [&] { return ReadFile("terminal.out").find(endMarker) != std::string::npos; });
  std::string out = ReadFile("terminal.out");
  size_t end = out.find(endMarker);
  if (end != std::string::npos) out.resize(end);
  return out;
}

std::string TmuxTerminal::PaneFormat(const std::string& format) {
  std::string s = Tmux({"display-message", "-p", "-t", sessionName, format});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
