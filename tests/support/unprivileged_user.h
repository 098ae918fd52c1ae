// Security cases run as a real unprivileged user, since root passes every
// permission test: the user is made once if the system lacks it, and a body
// runs in a child process under that user's ids.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The ids of the test user, made with useradd when absent; nothing without
// root (the caller skips then).
inline std::optional<UserIds> TestUser() {
  static const char name[] = "zelvane-test";
  if (geteuid() != 0) return std::nullopt;
  // Tests run side by side may race to make it: whoever loses finds it made,
  // or waits for the user database's lock and tries again.
  for (int attempt = 0; attempt < 20 && getpwnam(name) == nullptr; ++attempt) {
    if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin zelvane-test >/dev/null 2>&1") == 0)
      break;
    usleep(100000);
  }
  const passwd* entry = getpwnam(name);
  if (entry == nullptr) return std::nullopt;
  return UserIds{entry->pw_uid, entry->pw_gid};
}

// Runs body in a child process as user and gives back the code it returned
// (-1 when the child could not take the ids or did not end normally).
template <typename Body>
int RunAsUser(const UserIds& user, Body body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(250);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
