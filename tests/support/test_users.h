// Unprivileged users for the cases where another user of the machine plants
// files: made with useradd (and a shared group with groupadd) when they are
// not there. Needs root; without it the test is skipped.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The group both test users belong to, for the group directories.
inline const char* sharedTestGroup = "zvshare";

// The user, made when absent (in sharedTestGroup); false when that cannot be
// done (not root, no useradd).
inline bool EnsureTestUser(const std::string& name, TestUser& user) {
  if (geteuid() != 0) return false;
  if (getgrnam(sharedTestGroup) == nullptr &&
      std::system((std::string("groupadd ") + sharedTestGroup + " >/dev/null 2>&1").c_str()) != 0)
    return false;
  if (getpwnam(name.c_str()) == nullptr) {
    std::string command = "useradd --no-create-home --shell /usr/sbin/nologin -G " + std::string(sharedTestGroup) +
                          " " + name + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
  }
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return false;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  return true;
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

// Runs what in a child process as user; true when it returned true there.
inline bool AsUser(const TestUser& user, const std::function<bool()>& what) {
  pid_t pid = fork();
  if (pid == 0) _exit(BecomeUser(user) && what() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
