// Starting one of the built programs as a separate process, as a reader or a
// script does: in a session of its own (no terminal), with a clean
// environment, standard output collected. BIN_DIR names the directory of the
// test build's programs.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

struct Launch {
  std::string program;                   // its name in binDirectory
  std::vector<std::string> args;
  std::vector<std::string> environment;  // besides PATH
  std::string standardInput = "/dev/null";
  std::filesystem::path directory;       // the current directory; empty: ours
  std::filesystem::path standardError;   // a file for it; empty: ours
  std::vector<int> closedDescriptors;    // of 0, 1, 2: closed when it starts
  std::string binDirectory = BIN_DIR;
};

inline Launch ProgramLaunch(std::string program, std::vector<std::string> args,
                            std::vector<std::string> environment = {}) {
  Launch launch;
  launch.program = std::move(program);
  launch.args = std::move(args);
  launch.environment = std::move(environment);
  return launch;
}

struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;    // standard output
};

struct Running {
  pid_t pid;
  int outFd;
};

inline Running StartProgram(const Launch& launch) {
  std::string program = launch.binDirectory + "/" + launch.program;
  std::vector<std::string> words = {program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return Running{-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // As a reader starts it: no signal ignored or held.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    int in = open(launch.standardInput.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (!launch.standardError.empty()) {
      int err = open(launch.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) _exit(126);
      dup2(err, STDERR_FILENO);
      close(err);
    }
    close(out[0]);
    close(out[1]);
    close(in);
    for (int fd : launch.closedDescriptors) close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  return Running{pid, out[0]};
}

inline Outcome FinishProgram(Running running) {
  Outcome outcome;
  char buffer[4096];
  ssize_t got;
  while ((got = read(running.outFd, buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<size_t>(got));
  close(running.outFd);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

inline Outcome RunProgram(const Launch& launch) { return FinishProgram(StartProgram(launch)); }
