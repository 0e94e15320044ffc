// Test helper: runs a step in a forked child and tells whether it waited in
// the open of a FIFO for a process at the other end, as the open of a FIFO
// nobody has open does unless it is made not to block. The kernel shows the
// wait: the child sleeps in openat(2), at the FIFO's wait for a partner. The
// parent then opens the FIFO itself, for both reading and writing, so the
// child's open returns and the step goes on to its end: nothing hangs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zeph::testing {

struct FifoWait {
  bool waited = false;  // the child waited in the open of a FIFO
  int status = -1;      // its exit status; -1 when it did not exit normally
};

// Whether the process `pid` sleeps in an open, waiting for the other end of
// a FIFO. Where the kernel hides where a process sleeps (its wchan reads
// "0"), an open it sleeps in is taken for that wait.
inline bool waits_in_fifo_open(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream syscall(proc + "/syscall");
  long number = -1;
  if (!(syscall >> number) || number != SYS_openat) return false;
  std::ifstream wchan(proc + "/wchan");
  std::string where;
  return !(wchan >> where) || where == "wait_for_partner" || where == "0";
}

// Runs `step` in a forked child, which exits with its result; `fifo` is the
// FIFO the step must not wait for. The limit only bounds a broken run (a
// child that waits where the kernel does not show it): a working step never
// comes near it, and one still running then is taken to have waited.
inline FifoWait run_watching_fifo(const std::function<int()>& step, const std::string& fifo) {
  FifoWait result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) ::_exit(step());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int other_end = -1;
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) != pid) {
    if (other_end < 0 && waits_in_fifo_open(pid)) {
      result.waited = true;
      other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else if (std::chrono::steady_clock::now() > limit) {
      result.waited = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (other_end >= 0) ::close(other_end);
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  return result;
}

}  // namespace zeph::testing
