#pragma once
// Two local users for tests that run as root: the operator (nobody) and a stranger, a user
// number without an account, so that nothing is added to the machine. Each acts in a process of
// its own that drops root for good before it does anything.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace tm84d::test {

inline constexpr uid_t operator_uid = 65534;
inline constexpr uid_t stranger_uid = 64123;

// Drops this process to user `uid` with the group of the same number and `groups` besides;
// false when it could not.
inline bool become(uid_t uid, const std::vector<gid_t>& groups = {}) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// Runs `act` in a child process as `uid`; its result, or -1 when the child could not become the
// user or ended otherwise.
inline int as_user(uid_t uid, const std::function<int()>& act, const std::vector<gid_t>& groups = {}) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(become(uid, groups) ? act() : 125);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

}  // namespace tm84d::test
