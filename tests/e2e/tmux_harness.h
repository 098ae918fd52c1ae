// A real program in a detached tmux terminal of its own, for end-to-end
// tests: keys in; the screen, the exit code, standard output, the terminal
// settings before and after, and every byte written to the terminal out.
//
// Each TmuxTerminal has its own tmux server (a socket of its own, no config
// file) and its own temporary directory, both removed by the destructor.
// Waits poll the screen or the files until what is expected is there or a
// timeout passes; nothing waits for a fixed time.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

// Skips the test when tmux cannot be run.
#define SKIP_WITHOUT_TMUX()                                             \
  do {                                                                  \
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed"; \
  } while (0)

class TmuxTerminal {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration defaultTimeout{10000};

  struct Options {
    std::string term = "tmux-256color";  // tmux's default-terminal: the program's TERM
    int width = 80;
    int height = 25;
    std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};  // NAME=value for the program
    std::string workDir;    // the program's current directory; empty: Dir()
    std::string preamble;   // shell lines run in the terminal just before the program
  };

  // True when tmux is installed and runs.
  static bool Available();
  // A word quoted for sh.
  static std::string Quote(const std::string& word);

  TmuxTerminal();
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // Starts command (a sh command line, run with exec, so signals reach the
  // program itself) in a fresh terminal. False when tmux failed.
  bool Start(const std::string& command, const Options& options);
  bool Start(const std::string& command) { return Start(command, Options{}); }

  // tmux key names (F10, M-F10, Left, Enter, C-c, ...), one key each.
  void SendKeys(const std::vector<std::string>& keys);
  // Text typed as it is (UTF-8 included).
  void SendText(const std::string& text);

  // The visible screen, one line per row with trailing blanks cut; with
  // colours, the SGR sequences as tmux reports them are included.
  std::string Screen(bool withColours = false);
  std::vector<std::string> ScreenLines(bool withColours = false);
  // Polls the screen until needle shows (true) or the timeout passes (false).
  bool WaitForText(const std::string& needle, Duration timeout = defaultTimeout, bool withColours = false);
  // Polls until needle is gone from the screen.
  bool WaitForTextGone(const std::string& needle, Duration timeout = defaultTimeout);

  // Waits for the program to end; its exit code (128+n after signal n), or
  // -1 when it is still running at the timeout.
  int WaitForExit(Duration timeout = defaultTimeout);
  bool Exited();

  // The program's process id (waits for it to start); -1 if it never did.
  int ProgramPid(Duration timeout = defaultTimeout);
  bool Signal(int sig);
  // Resizes the terminal.
  bool Resize(int width, int height);

  std::string Stdout();
  std::string Stderr();
  // `stty -g` of the terminal just before the program started and just after it ended.
  std::string SttyBefore();
  std::string SttyAfter();
  // Every byte the program wrote to the terminal; complete once it has ended.
  std::string TerminalOutput();
  // A tmux format for the pane (such as "#{alternate_on}").
  std::string PaneFormat(const std::string& format);

  // The temporary directory of this terminal (the program's default directory).
  const std::string& Dir() const { return dir; }
  // Runs a tmux command on this terminal's server; its standard output.
  std::string Tmux(const std::vector<std::string>& args, int* exitStatus = nullptr);

 private:
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string ReadFile(const std::string& name) const;
  bool WaitForFile(const std::string& name, Duration timeout);

  std::string socket;
  TempDir directory{"zv-e2e"};
  std::string dir = directory.path.string();
  bool started = false;
};
