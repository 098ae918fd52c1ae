// Real unprivileged users for the security cases, since root passes every
// permission test: made with useradd (and the shared group with groupadd)
// when the system lacks them, and a body run in a child process under a
// user's ids. Needs root; without it the caller skips.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The group the test users belong to, for the group directories.
inline const char* sharedTestGroup = "zvshare";

// Runs command until what it makes exists: tests run side by side may race
// to make the same user or group; whoever loses finds it made, or waits for
// the user database's lock and tries again.
inline bool MakeUntil(const std::string& command, const std::function<bool()>& made) {
  for (int attempt = 0; attempt < 20 && !made(); ++attempt) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) break;
    usleep(100000);
  }
  return made();
}

// The user name, made when absent (in sharedTestGroup); false when that
// cannot be done (not root, no useradd).
inline bool EnsureTestUser(const std::string& name, TestUser& user) {
  if (geteuid() != 0) return false;
  if (!MakeUntil(std::string("groupadd ") + sharedTestGroup, [] { return getgrnam(sharedTestGroup) != nullptr; }))
    return false;
  if (!MakeUntil("useradd --no-create-home --shell /usr/sbin/nologin -G " + std::string(sharedTestGroup) + " " + name,
                 [&] { return getpwnam(name.c_str()) != nullptr; }))
    return false;
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return false;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  return true;
}

// The one user of the tests that need a single unprivileged user.
inline std::optional<TestUser> UnprivilegedTestUser() {
  TestUser user;
  if (!EnsureTestUser("zelvane-test", user)) return std::nullopt;
  return user;
}

inline gid_t SharedTestGroupId() {
  const group* entry = getgrnam(sharedTestGroup);
  return entry == nullptr ? 0 : entry->gr_gid;
}

// Drops to user in this process (a child made for it): its groups, its
// group, its user. False when the system refuses.
inline bool BecomeUser(const TestUser& user) {
  gid_t groups[2] = {user.gid, SharedTestGroupId()};
  return setgroups(2, groups) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

// Runs body in a child process as user and gives back the code it returned
// (-1 when the child did not end normally, 250 when it could not take the
// ids).
template <typename Body>
int RunAsUser(const TestUser& user, Body body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!BecomeUser(user)) _exit(250);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs body in a child process: as user where one is given, else as this
// process is. Its exit code (250 when it could not take the ids, 251 when it
// threw, -1 when it did not end normally); killed, when given, says whether
// SIGKILL ended it. Nothing of the test's own runs on in the child.
template <typename Body>
int RunInChild(const std::optional<TestUser>& user, Body body, bool* killed = nullptr) {
  pid_t child = fork();
  if (child == 0) {
    if (user && !BecomeUser(*user)) _exit(250);
    try {
      _exit(body());
    } catch (...) {
      _exit(251);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (killed != nullptr) *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs what in a child process as user; true when it returned true there.
inline bool AsUser(const TestUser& user, const std::function<bool()>& what) {
  return RunAsUser(user, [&] { return what() ? 0 : 1; }) == 0;
}

// Runs body where file modes bind: in this process when it is not root's,
// else in a child as the unprivileged test user, the paths given made that
// user's first. body's code (0 when all held); nullopt when root cannot make
// the user.
template <typename Body>
std::optional<int> RunWhereModesBind(Body body, const std::vector<std::string>& paths) {
  if (geteuid() != 0) return body();
  std::optional<TestUser> user = UnprivilegedTestUser();
  if (!user) return std::nullopt;
  for (const std::string& path : paths)
    if (chown(path.c_str(), user->uid, user->gid) != 0) return -1;
  return RunAsUser(*user, body);
}
