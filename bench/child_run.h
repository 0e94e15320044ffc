// Running a program of the benchmark as a child and measuring it, and the
// driver's own memory, which a forked child starts from.
#pragma once

#include <string>
#include <vector>

namespace zeph::bench {

struct ChildResult {
  double wall_s = 0;
  double cpu_s = 0;   // user + system
  double user_s = 0;  // user alone
  long max_rss_kib = 0;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

// Runs `program` with `args` in `cwd`, standard output and error into files,
// and measures wall time from fork to reaping, CPU time and peak RSS.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& out_path,
                      const std::string& err_path);

// Notes the driver's anonymous resident memory now (call it before each
// measured run); the largest noted, in KiB.
void note_driver_rss();
long max_driver_anon_rss_kib();

}  // namespace zeph::bench
