// The handlers of the ending signals, in a child of their own: a signal
// ignored at the start (nohup) stays ignored, SIGTERM is always handled,
// and the others get the program's handler.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "doshost/process/ending_signals.h"

namespace {

bool Handled(int sig) {
  struct sigaction now{};
  sigaction(sig, nullptr, &now);
  return now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL;
}

bool Ignored(int sig) {
  struct sigaction now{};
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

// The bits of the child's exit code: each check that failed.
int InstallInChild() {
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGRTMIN + 1, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  InstallEndingSignalHandlers();
  int failed = 0;
  if (!Ignored(SIGHUP)) failed |= 1;
  if (!Ignored(SIGINT)) failed |= 2;
  if (!Ignored(SIGRTMIN + 1)) failed |= 4;
  if (!Handled(SIGTERM)) failed |= 8;
  if (!Handled(SIGQUIT) || !Handled(SIGRTMIN) || !Handled(SIGSEGV)) failed |= 16;
  // None held afterwards.
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  if (sigismember(&mask, SIGHUP) || sigismember(&mask, SIGTERM)) failed |= 32;
  return failed;
}

TEST(EndingSignals, IgnoredAtTheStartStaysIgnored) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(InstallInChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
