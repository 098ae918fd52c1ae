// Runs a program as a script would: in a session of its own (no terminal),
// standard input from a file, standard output and error caught whole.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

struct ProgramRun {
  // Without the program's own name, which RunProgramIn puts in front as argv[0].
  std::string program;
  std::vector<std::string> args;
  // The whole environment of the program: execve passes just these settings, nothing from the test
  // process.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  std::string standardInput;  // bytes
};

struct ProgramOutcome {
  int exitCode = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

// scratch: a directory for the captured streams.
inline ProgramOutcome RunProgramIn(const std::filesystem::path& scratch, const ProgramRun& run) {
  // Files rather than pipes let the program write any amount while the parent only waits. The
  // names are fixed, so runs that overlap need different scratch directories.
  std::filesystem::path in = scratch / "stdin.run";
  std::filesystem::path out = scratch / "stdout.run";
  std::filesystem::path err = scratch / "stderr.run";
  WriteFileBytes(in, run.standardInput);
  std::vector<std::string> words = {run.program};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<std::string> environment = run.environment;
  // Pointers are taken only once words is complete, as a later push_back could move the strings.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // An ignored signal stays ignored across execve, so it is set back to its default here.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and the buffered output that the child copied from the test
    // process.
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execve(run.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ProgramOutcome outcome;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL leaves exitCode at -1 and sets signal to 9.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // Read after the wait, when the program has finished writing.
  outcome.out = ReadFileBytes(out);
  outcome.err = ReadFileBytes(err);
  std::error_code ignored;
  for (const auto& file : {in, out, err}) std::filesystem::remove(file, ignored);
  return outcome;
}
