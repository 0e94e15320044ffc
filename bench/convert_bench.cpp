// Conversion benchmark: whole rosterin runs against the floor of a conversion
// (the same number of synchronous 2 KiB appends, one write and one fsync
// each), and against the floor of a locked append (the same, each inside the
// exclusive lock the member file takes), and against the five-call floor of
// an append to a shared file (lock, stat of the path, positioned write,
// fsync, unlock), on the real disk and on tmpfs, and the start-up of the
// converter and of that floor (runs with no member),
// interleaved in one run, plus the converter's user CPU time and peak
// resident memory for growing inputs. Prints a Markdown
// report on standard output and progress on standard error.
//
//   convert_bench [--full] [--sizes N,N,...] [--runs N] [--runs-large N]
//                 [--disk-dir DIR] [--tmpfs-dir DIR] [--rosterin PATH] [--keep]
//
// --full also runs the largest size on the real disk, which is left out by
// default because every member costs a disk flush there.
//
// The pieces: bench_options (the command line), member_list (the generated
// lists), bench_site and child_run (the scratch homes, running and measuring),
// file_systems (what lies under a path), bench_report (figures and report).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/bench_site.h"
#include "bench/file_systems.h"

namespace zeph::bench {
namespace {

// The cells of every size and site, each run of the converter next to a run
// of each baseline.
std::vector<Cell> measure(const std::vector<Site>& sites, const Options& o) {
  std::vector<Cell> cells;
  for (std::int32_t members : o.sizes) {
    const bool large = members >= o.large_from;
    const int runs = large ? o.runs_large : o.runs;
    for (const Site& s : sites) {
      if (large && s.label == "disk" && !o.full) continue;
      Cell c;
      c.members = members;
      c.site = s.label;
      c.runs = runs;
      cells.push_back(std::move(c));
    }
    for (int run = 0; run < runs; ++run) {
      for (Cell& c : cells) {
        if (c.members != members) continue;
        const Site& s = c.site == "disk" ? sites[0] : sites[1];
        // Alternate the order, so that no program always meets another's
        // leftover writeback; the converter is always next to the baseline.
        ChildResult conv, base, locked, checked, conv0, checked0;
        if (run % 2 == 0) {
          conv0 = convert_once(s, 0);
          conv = convert_once(s, members);
          checked = baseline_once(s, members, o, Baseline::checked);
          checked0 = baseline_once(s, 0, o, Baseline::checked);
          base = baseline_once(s, members, o, Baseline::plain);
          locked = baseline_once(s, members, o, Baseline::locked);
        } else {
          locked = baseline_once(s, members, o, Baseline::locked);
          base = baseline_once(s, members, o, Baseline::plain);
          checked0 = baseline_once(s, 0, o, Baseline::checked);
          checked = baseline_once(s, members, o, Baseline::checked);
          conv = convert_once(s, members);
          conv0 = convert_once(s, 0);
        }
        c.converter.add(conv);
        c.baseline.add(base);
        c.locked.add(locked);
        c.checked.add(checked);
        c.converter_startup.add(conv0);
        c.checked_startup.add(checked0);
        std::fprintf(stderr,
                     "%7d members, %-5s run %d/%d: converter %.3f s, baseline %.3f s, locked "
                     "baseline %.3f s, five-call floor %.3f s\n",
                     members, c.site.c_str(), run + 1, runs, conv.wall_s, base.wall_s,
                     locked.wall_s, checked.wall_s);
      }
    }
  }
  return cells;
}

}  // namespace
}  // namespace zeph::bench

int main(int argc, char** argv) {
  using namespace zeph::bench;
  const Options o = parse_options(argc, argv);
  std::string command = "convert_bench";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];

  std::vector<Site> sites;
  std::fprintf(stderr, "setting up scratch homes and member lists...\n");
  sites.push_back(make_site("disk", o.disk_dir, o));
  if (sites.back().magic == kTmpfsMagic || sites.back().magic == kRamfsMagic) {
    fail(o.disk_dir + " is on tmpfs/ramfs; give --disk-dir a directory on a real disk");
  }
  sites.push_back(make_site("tmpfs", o.tmpfs_dir, o));
  if (sites.back().magic != kTmpfsMagic) fail(o.tmpfs_dir + " is not on tmpfs");

  // Untimed warm-up: page cache for the programs and the smallest list.
  for (const Site& s : sites) {
    convert_once(s, o.sizes.front());
    for (Baseline kind : {Baseline::plain, Baseline::locked, Baseline::checked}) {
      baseline_once(s, o.sizes.front(), o, kind);
    }
  }

  print_report(measure(sites, o), sites, o, command);
  if (!o.keep) {
    for (const Site& s : sites) {
      std::error_code ec;
      std::filesystem::remove_all(s.root, ec);
    }
  }
  return 0;
}
