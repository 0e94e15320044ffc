/*
 * Starts a child process, waits for it and turns its resource usage into seconds and KiB. It also
 * keeps the largest anonymous memory size seen in the driver, as a lower bound for reading the
 * children's peaks. That maximum is shared state without a lock, updated by note_driver_rss and
 * read for the report afterwards.
 */
#include "bench/child_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/bench_options.h"
#include "testing/run_process.h"

namespace zeph::bench {
namespace {

// 2 s and 500000 µs give 2.5.
double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// The driver's anonymous resident memory (RssAnon), the part a forked child
// gets a copy of before it execs; the child's peak RSS cannot fall below it.
long own_anon_rss_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // Other lines fail at the literal text and leave kib at -1.
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

long max_driver_rss_kib = 0;

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& out_path,
                      const std::string& err_path) {
  // The clock is steady, so setting the system time during a run does not distort the result. The
  // span includes starting the child and collecting its status.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = testing::start_process(program, args, cwd, out_path, err_path);
  if (pid < 0) fail("fork failed");
  rusage usage{};
  const int status = testing::wait_status(pid, &usage);
  const auto end = std::chrono::steady_clock::now();

  ChildResult r;
  r.wall_s = std::chrono::duration<double>(end - start).count();
  r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.user_s = seconds(usage.ru_utime);
  r.max_rss_kib = usage.ru_maxrss;  // kilobytes on Linux
  r.status = status;
  return r;
}

void note_driver_rss() {
  // A failed reading is -1 and cannot lower the maximum, which starts at 0.
  max_driver_rss_kib = std::max(max_driver_rss_kib, own_anon_rss_kib());
}

long max_driver_anon_rss_kib() {
  return max_driver_rss_kib;
}

}  // namespace zeph::bench
