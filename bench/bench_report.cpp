/*
 * Turns the timings and memory figures of finished runs into Markdown on standard output. Cell
 * derives its ratios through median, defined here, and print_report formats them as one table row
 * per cell, then looks cells up again by size and site label to judge the goals. A missed goal
 * only changes the printed words: nothing is returned and the program's exit status is untouched.
 * All runs must be over before the call, since the driver's memory figure is the largest noted up
 * to then.
 */
#include "bench/bench_report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench/file_systems.h"

namespace zeph::bench {
namespace {

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// 12345 -> "12,345".
std::string grouped(long long v) {
  const std::string digits = std::to_string(v < 0 ? -v : v);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come form whole groups of three. For "12345"
    // that holds at i = 2, with 5 - 2 = 3 digits left; the i > 0 test keeps "123" from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The pointer leads into `cells`, so it is good only while that vector lives unchanged. Null means
// that size was not run on that site, which callers must expect.
const Cell* find_cell(const std::vector<Cell>& cells, std::int32_t members,
                      const std::string& site) {
  for (const Cell& c : cells) {
    if (c.members == members && c.site == site) return &c;
  }
  return nullptr;
}

// With `have` false, `measured` and `met` are ignored, so callers may pass an empty string and any
// verdict.
void print_goal(const char* what, const std::string& measured, bool have, bool met) {
  std::printf("- %s: %s\n", what,
              have ? (measured + (met ? " — met" : " — **missed**")).c_str() : "not measured");
}

}  // namespace

// Takes its own copy because sorting reorders it: Cell pairs runs by index, so the stored series
// must keep their order. An even count averages the middle two, so {3, 1, 2, 10} gives (2 + 3) / 2
// = 2.5; no values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print_report(const std::vector<Cell>& cells, const std::vector<Site>& sites, const Options& o,
                  const std::string& command) {
  // Zeroed first, so that a failed uname prints an empty release instead of stray bytes.
  utsname un{};
  ::uname(&un);
  std::printf("## Conversion benchmark\n\n");
  std::printf("Machine: %ld CPUs (%s), Linux %s.\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              first_line_of("/proc/cpuinfo", "model name").c_str(), un.release);
  for (const Site& s : sites) {
    std::printf("- %s: `%s`, %s on %s\n", s.label.c_str(), s.home.c_str(), fs_name(s.magic).c_str(),
                mount_of(s.home).c_str());
  }
  std::printf("\nCommand: `%s`\n\n", command.c_str());
  std::printf(
      "Times are medians of wall time from fork to exit, runs of converter and baselines "
      "interleaved. The baseline does only the unavoidable work: one 2048-byte write and one "
      "fsync per member to the same file system; the locked baseline also takes and releases "
      "the member file's exclusive lock around each; the five-call floor makes exactly the calls "
      "an append to a shared file cannot do without (lock, stat of the path, positioned write, "
      "fsync, unlock), on the converter's own ID.DAT path. The paired ratios are the medians (and "
      "ranges) of converter / baseline and "
      "converter / floor of the runs made one after the other; per record, each program's "
      "start-up (the median of its runs with no member: an empty list, no append) is taken off "
      "its time first, so that the work per record is set against the five calls alone. CPU times "
      "are the converter's user "
      "and system time per member.\n\n");
  // Seventeen columns: this header, the alignment row after it and the row format in the loop
  // below must change together and keep the same order.
  std::printf(
      "| members | file system | runs | converter (s) | baseline (s) | locked baseline (s) | "
      "five-call floor (s) | converter / baseline | paired ratio (range) | converter / locked | "
      "converter / floor, paired (range) | start-up, converter / floor (ms) | converter / floor "
      "per record, paired (range) | members/s | user CPU (µs/member) | system CPU "
      "(µs/member) | converter peak RSS, median / max (KiB) |\n");
  std::printf(
      "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  // Needs at least one pair, because the minimum and maximum are dereferenced unchecked.
  const auto with_range = [](const std::vector<double>& pairs) {
    const auto [low, high] = std::minmax_element(pairs.begin(), pairs.end());
    return fixed(median(pairs), 3) + " (" + fixed(*low, 2) + "–" + fixed(*high, 2) + ")";
  };
  for (const Cell& c : cells) {
    const double conv = median(c.converter.wall);
    const double base = median(c.baseline.wall);
    const std::string paired = with_range(c.pair_ratios());
    const std::string paired_floor = with_range(c.pair_ratios(c.checked));
    const std::string startups = fixed(median(c.converter_startup.wall) * 1e3, 2) + " / " +
                                 fixed(median(c.checked_startup.wall) * 1e3, 2);
    // With start-ups of 0.10 s and 0.05 s, runs of 2.10 s and 1.95 s give 2.00 / 1.90 = 1.053
    // here, against 1.077 for the whole runs.
    const std::string per_record = with_range(c.per_record_floor_ratios());
    std::printf(
        "| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
        grouped(c.members).c_str(), c.site.c_str(), c.runs, fixed(conv, 3).c_str(),
        fixed(base, 3).c_str(), fixed(median(c.locked.wall), 3).c_str(),
        fixed(median(c.checked.wall), 3).c_str(), fixed(c.ratio(), 3).c_str(), paired.c_str(),
        fixed(c.locked_ratio(), 3).c_str(), paired_floor.c_str(), startups.c_str(),
        per_record.c_str(), grouped(static_cast<long long>(c.members / conv)).c_str(),
        fixed(c.user_us_per_member(), 2).c_str(), fixed(c.system_us_per_member(), 2).c_str(),
        (grouped(c.converter.rss_median()) + " / " + grouped(c.converter.rss_max())).c_str());
  }

  long baseline_rss = 0;
  for (const Cell& c : cells) baseline_rss = std::max(baseline_rss, c.baseline.rss_max());
  std::printf(
      "\nThe peak RSS of runs with the same input differs by up to some 150 KiB, so growth is "
      "judged from medians. Peak RSS of the baseline program, for "
      "scale: %s KiB. ",
      grouped(baseline_rss).c_str());
  std::printf(
      "Anonymous RSS of this driver at fork, at most: %s KiB (a forked child starts from a copy "
      "of it, so every child figure above it is the child's own).\n",
      grouped(max_driver_anon_rss_kib()).c_str());

  std::printf("\nGoals (measured, not asserted):\n\n");
  const Cell* disk10k = find_cell(cells, 10000, "disk");
  if (disk10k != nullptr) {
    // The number of pairs is the shorter of the two series, and the goal needs 11 of them: with
    // fewer it is reported as missed however good the median is.
    const std::vector<double> pairs = disk10k->pair_ratios();
    const auto [low, high] = std::minmax_element(pairs.begin(), pairs.end());
    print_goal("real disk, 10,000 members: paired converter / baseline <= 1.05 (median of >= 11)",
               fixed(disk10k->paired_ratio(), 3) + " over " + std::to_string(pairs.size()) +
                   " pairs (range " + fixed(*low, 3) + "–" + fixed(*high, 3) + ")",
               true, disk10k->paired_ratio() <= 1.05 && pairs.size() >= 11);
  } else {
    print_goal("real disk, 10,000 members: paired converter / baseline <= 1.05", "", false, false);
  }
  // These goals are judged per cell, so each tmpfs size from 10,000 members up prints its own
  // three lines. The last also demands 11 floor runs; a cell with the default five large runs
  // shows as missed whatever its ratio.
  for (const Cell& c : cells) {
    if (c.site != "tmpfs" || c.members < 10000) continue;
    std::string what = "tmpfs, " + grouped(c.members) + " members: converter / baseline <= 2.0";
    print_goal(what.c_str(), fixed(c.ratio(), 3), true, c.ratio() <= 2.0);
    what = "tmpfs, " + grouped(c.members) + " members: converter / locked baseline <= 1.3";
    print_goal(what.c_str(), fixed(c.locked_ratio(), 3), true, c.locked_ratio() <= 1.3);
    what = "tmpfs, " + grouped(c.members) +
           " members: paired converter / five-call floor per record <= 1.15 (median of >= 11)";
    print_goal(what.c_str(),
               fixed(c.per_record_floor_ratio(), 3) +
                   " (whole runs, start-ups included: " + fixed(c.paired_floor_ratio(), 3) + ")",
               true, c.per_record_floor_ratio() <= 1.15 && c.checked.wall.size() >= 11);
  }
  // Applies to exactly 100,000 members, on either site. The limit corresponds to a median user
  // time of 0.05 s for the whole run: 0.05 / 100,000 * 1e6 = 0.5.
  for (const Cell& c : cells) {
    if (c.members != 100000) continue;
    const std::string what = c.site + ", 100,000 members: user CPU <= 0.5 µs per member";
    print_goal(what.c_str(), fixed(c.user_us_per_member(), 3) + " µs", true,
               c.user_us_per_member() <= 0.5);
  }
  // Growth needs both sizes on the same site, so a disk whose 100,000 cell was left out gets no
  // line at all, not even "not measured". The medians decide; the maxima are printed only for
  // comparison, as one unusual run can move them. A negative growth meets the goal.
  for (const Site& s : sites) {
    const Cell* small = find_cell(cells, 1000, s.label);
    const Cell* large = find_cell(cells, 100000, s.label);
    if (small == nullptr || large == nullptr) continue;
    const long growth = large->converter.rss_median() - small->converter.rss_median();
    const std::string what =
        s.label + ", peak RSS growth from 1,000 to 100,000 members (medians) <= 64 KiB";
    print_goal(what.c_str(),
               grouped(growth) + " KiB (" + grouped(small->converter.rss_median()) + " -> " +
                   grouped(large->converter.rss_median()) +
                   "; the maxima: " + grouped(small->converter.rss_max()) + " -> " +
                   grouped(large->converter.rss_max()) + ")",
               true, growth <= 64);
  }
  // The note appears only if the threshold size itself was asked for, so a run limited to smaller
  // sizes does not mention a cell nobody requested.
  if (!o.full && std::find(o.sizes.begin(), o.sizes.end(), o.large_from) != o.sizes.end()) {
    std::printf("\nThe real disk was left out at %s members; `--full` adds it.\n",
                grouped(o.large_from).c_str());
  }
}

}  // namespace zeph::bench
