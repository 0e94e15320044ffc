// Test helper: runs a piece of a test as a user whom file modes bind, so
// that a write-protected file is write-protected also when the tests run as
// the superuser.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/run_process.h"

namespace zeph::testing {

// The result when `dir` could not be given to that user, or the child could
// not reach it as that user (a TMPDIR under a directory closed to others):
// the test cannot be made.
inline constexpr int kUnprivilegedUnreachable = 77;

// Runs `body` in a child process and returns its result (0-255, the child's
// exit status), or -1 when the child did not exit normally. A superuser's
// child becomes user and group 65534 first, and `dir` itself (not what it
// holds, which stays the superuser's) is given to that user, so the modes of
// the entries in `dir` are what decides.
inline int run_unprivileged(const std::string& dir, const std::function<int()>& body) {
  const bool superuser = ::geteuid() == 0;
  if (superuser && ::lchown(dir.c_str(), 65534, 65534) != 0) return kUnprivilegedUnreachable;
  const pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? -1 : wait_status(pid);
  if (superuser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    ::_exit(126);
  if (::access(dir.c_str(), X_OK) != 0) ::_exit(kUnprivilegedUnreachable);
  ::_exit(body() & 0xFF);
}

}  // namespace zeph::testing
