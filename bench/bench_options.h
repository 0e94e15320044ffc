// The command line of convert_bench, and how the benchmark gives up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::bench {

// What to measure and where; the program paths default to this build's.
struct Options {
  bool full = false;
  bool keep = false;
  std::vector<std::int32_t> sizes = {1000, 10000, 100000};
  int runs = 11;
  int runs_large = 5;
  std::int32_t large_from = 100000;
  std::string disk_dir = ZEPH_BENCH_SCRATCH;
  std::string tmpfs_dir = "/dev/shm";
  std::string rosterin = ZEPH_BENCH_ROSTERIN;
  std::string make_zeph_bin = ZEPH_BENCH_MAKE_ZEPH_BIN;
  std::string baseline = ZEPH_BENCH_BASELINE;
};

// Reports `what` on standard error and ends the benchmark with status 1.
[[noreturn]] void fail(const std::string& what);

// The options of `argv`; --help shows the usage text and ends the program.
Options parse_options(int argc, char** argv);

}  // namespace zeph::bench
