// The benchmark's figures: the runs of one size on one site, and the Markdown
// report over all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_site.h"
#include "bench/child_run.h"

namespace zeph::bench {

double median(std::vector<double> v);

struct Series {
  std::vector<double> wall, cpu, user, rss_kib;
  void add(const ChildResult& r) {
    wall.push_back(r.wall_s);
    cpu.push_back(r.cpu_s);
    user.push_back(r.user_s);
    rss_kib.push_back(static_cast<double>(r.max_rss_kib));
  }
  long rss_median() const { return static_cast<long>(median(rss_kib)); }
  long rss_max() const {
    return rss_kib.empty() ? 0
                           : static_cast<long>(*std::max_element(rss_kib.begin(), rss_kib.end()));
  }
};

struct Cell {
  std::int32_t members = 0;
  std::string site;
  int runs = 0;
  Series converter, baseline, locked, checked;
  // Runs with no member and no record: what the converter and the five-call
  // floor cost before their first record (loading, start-up, exit).
  Series converter_startup, checked_startup;
  double ratio() const { return median(converter.wall) / median(baseline.wall); }
  double locked_ratio() const { return median(converter.wall) / median(locked.wall); }
  double paired_ratio() const { return median(pair_ratios()); }
  // converter / the five-call floor, run by run.
  double paired_floor_ratio() const { return median(pair_ratios(checked)); }
  // converter / the five-call floor per record: each run's time less the
  // median start-up of its program, run by run. The floor links no C++
  // library and reads no configuration, so its start-up is the shorter;
  // this sets the work per record against the five calls alone.
  double per_record_floor_ratio() const { return median(per_record_floor_ratios()); }
  std::vector<double> per_record_floor_ratios() const {
    const double conv0 = median(converter_startup.wall);
    const double floor0 = median(checked_startup.wall);
    std::vector<double> r;
    for (std::size_t i = 0; i < converter.wall.size() && i < checked.wall.size(); ++i) {
      r.push_back((converter.wall[i] - conv0) / (checked.wall[i] - floor0));
    }
    return r;
  }
  double user_us_per_member() const { return median(converter.user) / members * 1e6; }
  double system_us_per_member() const {
    return (median(converter.cpu) - median(converter.user)) / members * 1e6;
  }
  // converter / baseline of each run's adjacent pair: less exposed to the
  // slow drifts of a shared disk than the ratio of the medians.
  std::vector<double> pair_ratios() const { return pair_ratios(baseline); }
  std::vector<double> pair_ratios(const Series& floor) const {
    std::vector<double> r;
    for (std::size_t i = 0; i < converter.wall.size() && i < floor.wall.size(); ++i) {
      r.push_back(converter.wall[i] / floor.wall[i]);
    }
    return r;
  }
};

// Prints the report on standard output: machine, sites, the table of every
// cell and the goals.
void print_report(const std::vector<Cell>& cells, const std::vector<Site>& sites, const Options& o,
                  const std::string& command);

}  // namespace zeph::bench
