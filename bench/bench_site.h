// The scratch homes the benchmark converts in, and one measured conversion or
// baseline run there.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench_options.h"
#include "bench/child_run.h"

namespace zeph::bench {

// One scratch home directory: a copy of rosterin, a ZEPH.BIN and the member
// lists (an empty one too, for the start-up runs), all on one file system. The converter runs with
// it as its current directory, so ID.DAT in the home is also the one the safety check sees: it is
// removed before every run.
struct Site {
  std::string label;  // "disk" or "tmpfs"
  std::string root;
  std::string home;
  std::string rosterin;
  long magic = 0;
};

// Sets up a site under `parent`: the home, rosterin, ZEPH.BIN and a member
// list of every size of `o`. Fails the benchmark when any of it fails.
Site make_site(const std::string& label, const std::string& parent, const Options& o);

// One conversion of the list of `members` in a fresh ID.DAT, checked whole;
// 0 converts the empty list, which measures the converter's start-up.
ChildResult convert_once(const Site& s, std::int32_t members);
// The floors a conversion is measured against (append_baseline.cpp): plain
// synchronous 2048-byte appends, the same each inside the member file's
// exclusive lock, and the five calls of a checked append to a shared file.
enum class Baseline { plain, locked, checked };

// One baseline run: as many appends of `kind` to a fresh file (0: the
// program's start-up alone).
ChildResult baseline_once(const Site& s, std::int32_t members, const Options& o, Baseline kind);

}  // namespace zeph::bench
