// Starting a program as a separate process, as a reader or a script does: in
// a session of its own (no terminal), no signal ignored or held, a clean
// environment, standard output collected, standard error kept on request.
// The one launcher of the tests: the built programs, copies of them, and
// tools such as tmux. BIN_DIR, where defined, names the directory of the
// test build's programs.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

struct Launch {
  // A name in binDirectory; with binDirectory empty, a path, or a name
  // looked up on the test's own PATH.
  std::string program;
  std::vector<std::string> args;
  // NAME=value settings besides PATH=/usr/bin:/bin; a PATH among them
  // stands instead of that one.
  std::vector<std::string> environment;
  std::string standardInput = "/dev/null";
  std::filesystem::path directory;       // the current directory; empty: ours
  std::filesystem::path standardError;   // a file for it; empty: ours
  bool keepStandardError = false;        // into Outcome::err, instead of the above
  std::vector<int> closedDescriptors;    // of 0, 1, 2: closed when it starts
  // Run as this user and group (with the supplementary groups given) when
  // user is not -1; needs root.
  uid_t user = static_cast<uid_t>(-1);
  gid_t group = 0;
  std::vector<gid_t> groups;
#ifdef BIN_DIR
  std::string binDirectory = BIN_DIR;
#else
  std::string binDirectory;
#endif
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
  std::string err;    // standard error, when kept
  // The code as a shell reports it: 128 + n after signal n.
  int Code() const { return signal != 0 ? 128 + signal : exitCode; }
};

struct Running {
  pid_t pid;
  int outFd;
  int errFd;  // the kept standard error, or -1
};

namespace program_launcher_detail {

// An unnamed file for the kept standard error, which a pipe would not do:
// nobody reads it while the program runs.
inline int UnnamedFile() {
  std::string directory = std::filesystem::temp_directory_path().string();
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = directory + "/zv-stderr-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

inline void ReadAll(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

// The programs of binDirectory as another user can run them: the build
// tree may lie below a directory only root may enter (a clone in a 0700
// temporary directory), so they are copied once a test process into a
// directory of its own that every user may enter, together, as qwkhandoff
// runs the stowmail beside it.
inline std::string ReachableBinDirectory(const std::string& binDirectory) {
  namespace fs = std::filesystem;
  struct Copies {
    std::string from;
    fs::path to;
    pid_t maker = 0;
    ~Copies() {
      // Only the test process removes them, not a child of it that ends.
      std::error_code ignored;
      if (!to.empty() && getpid() == maker) fs::remove_all(to, ignored);
    }
  };
  static Copies copies;
  if (copies.from == binDirectory) return copies.to.string();
  std::error_code failed;
  fs::path to = fs::temp_directory_path() / ("zv-programs-" + std::to_string(getpid()));
  fs::remove_all(to, failed);
  fs::create_directory(to, failed);
  fs::permissions(to, fs::perms(0755), failed);
  for (const fs::directory_entry& entry : fs::directory_iterator(binDirectory, failed)) {
    if (!entry.is_regular_file()) continue;
    fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing, failed);
    fs::permissions(to / entry.path().filename(), fs::perms(0755), failed);
  }
  copies.from = binDirectory;
  copies.to = to;
  copies.maker = getpid();
  return to.string();
}

}  // namespace program_launcher_detail

inline Running StartProgram(const Launch& launch) {
  std::string binDirectory = launch.binDirectory;
  if (!binDirectory.empty() && launch.user != static_cast<uid_t>(-1))
    binDirectory = program_launcher_detail::ReachableBinDirectory(binDirectory);
  std::string program = binDirectory.empty() ? launch.program : binDirectory + "/" + launch.program;
  std::vector<std::string> words = {program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> environment;
  bool ownPath = false;
  for (const std::string& setting : launch.environment) ownPath = ownPath || setting.rfind("PATH=", 0) == 0;
  if (!ownPath) environment.push_back("PATH=/usr/bin:/bin");
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int errFd = -1;
  if (launch.keepStandardError && (errFd = program_launcher_detail::UnnamedFile()) < 0) return Running{-1, -1, -1};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (errFd >= 0) close(errFd);
    return Running{-1, -1, -1};
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // As a reader starts it: no signal ignored or held.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.user != static_cast<uid_t>(-1) &&
        (setgroups(launch.groups.size(), launch.groups.data()) != 0 || setgid(launch.group) != 0 ||
         setuid(launch.user) != 0))
      _exit(126);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    int in = open(launch.standardInput.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (errFd >= 0) {
      dup2(errFd, STDERR_FILENO);
    } else if (!launch.standardError.empty()) {
      int err = open(launch.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) _exit(126);
      dup2(err, STDERR_FILENO);
      close(err);
    }
    close(in);
    for (int fd : launch.closedDescriptors) close(fd);
    if (launch.binDirectory.empty()) {
      execvpe(program.c_str(), argv.data(), envp.data());
    } else {
      execve(program.c_str(), argv.data(), envp.data());
    }
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    if (errFd >= 0) close(errFd);
    return Running{-1, -1, -1};
  }
  return Running{pid, out[0], errFd};
}

inline Outcome FinishProgram(Running running) {
  Outcome outcome;
  if (running.pid < 0) return outcome;
  program_launcher_detail::ReadAll(running.outFd, outcome.out);
  close(running.outFd);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (running.errFd >= 0) {
    lseek(running.errFd, 0, SEEK_SET);
    program_launcher_detail::ReadAll(running.errFd, outcome.err);
    close(running.errFd);
  }
  return outcome;
}

inline Outcome RunProgram(const Launch& launch) { return FinishProgram(StartProgram(launch)); }

// FinishProgram, but a program still running after seconds is killed
// first (a guard against a hang, not a measure of speed): timedOut tells.
inline Outcome FinishProgramWithin(Running running, int seconds, bool& timedOut) {
  timedOut = false;
  for (int waited = 0; running.pid > 0; waited += 10) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      break;
    if (waited >= seconds * 1000) {
      timedOut = true;
      kill(running.pid, SIGKILL);
      break;
    }
    usleep(10000);
  }
  return FinishProgram(running);
}
