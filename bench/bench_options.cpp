/*
 * Reads the command line into an Options value that starts with its built-in defaults, so an
 * argument that is absent leaves its default in place. Bad input ends the program here: a missing
 * value or a bad size list goes through fail with status 1, an unknown argument shows the usage
 * text. The sizes leave in ascending order and never empty, which the benchmark's warm-up needs
 * when it takes the first one as the smallest.
 */
#include "bench/bench_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zeph::bench {
namespace {

void usage() {
  std::fputs(
      "usage: convert_bench [--full] [--sizes N,N,...] [--runs N] [--runs-large N]\n"
      "                     [--disk-dir DIR] [--tmpfs-dir DIR] [--rosterin PATH] [--keep]\n"
      "  --full        also convert the largest size on the real disk (slow: one\n"
      "                disk flush per member)\n"
      "  --sizes       member counts (default 1000,10000,100000)\n"
      "  --runs        repetitions below 100000 members (default 11)\n"
      "  --runs-large  repetitions from 100000 members on (default 5)\n"
      "  --disk-dir    scratch directory on a real disk (default: the build dir)\n"
      "  --tmpfs-dir   scratch directory on tmpfs (default /dev/shm)\n"
      "  --rosterin    the converter to measure (default: the one of this build)\n"
      "  --keep        leave the scratch directories in place\n",
      stderr);
}

// An empty item converts to 0 and is refused, so "", "1000," and "1000,,5000" all end the
// benchmark.
std::vector<std::int32_t> parse_sizes(const std::string& text) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma, find gives npos and min cuts it to the text's length; start then
    // becomes length + 1, which ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const long n = std::strtol(text.substr(start, comma - start).c_str(), nullptr, 10);
    if (n <= 0 || n > 10'000'000) fail("bad size list: " + text);
    sizes.push_back(static_cast<std::int32_t>(n));
    start = comma + 1;
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

}  // namespace

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "convert_bench: %s\n", what.c_str());
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the value is not read again as an option; call it once per
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--full") {
      o.full = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--sizes") {
      o.sizes = parse_sizes(value());
    } else if (arg == "--runs") {
      // Text that is no number gives 0, which is raised to 1: the report needs at least one run
      // per cell.
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--runs-large") {
      o.runs_large = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--disk-dir") {
      o.disk_dir = value();
    } else if (arg == "--tmpfs-dir") {
      o.tmpfs_dir = value();
    } else if (arg == "--rosterin") {
      o.rosterin = value();
    } else {
      usage();
      std::exit(arg == "--help" || arg == "-h" ? 0 : 2);
    }
  }
  return o;
}

}  // namespace zeph::bench
