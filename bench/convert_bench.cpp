// Conversion benchmark: whole rosterin runs against the floor of a conversion
// (the same number of synchronous 2 KiB appends, one write and one fsync
// each), on the real disk and on tmpfs, interleaved in one run, plus the
// converter's peak resident memory for growing inputs. Prints a Markdown
// report on standard output and progress on standard error.
//
//   convert_bench [--full] [--sizes N,N,...] [--runs N] [--runs-large N]
//                 [--disk-dir DIR] [--tmpfs-dir DIR] [--rosterin PATH] [--keep]
//
// --full also runs the largest size on the real disk, which is left out by
// default because every member costs a disk flush there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/member_list.h"

namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;
constexpr std::int64_t kRecordBytes = 2048;
// The converter keeps its paths in 80-byte DOS buffers: the home directory
// must leave room for "\ZEPH.BIN" and the zero byte.
constexpr std::size_t kMaxHomeLength = 70;

struct Options {
  bool full = false;
  bool keep = false;
  std::vector<std::int32_t> sizes = {1000, 10000, 100000};
  int runs = 5;
  int runs_large = 3;
  std::int32_t large_from = 100000;
  std::string disk_dir = ZEPH_BENCH_SCRATCH;
  std::string tmpfs_dir = "/dev/shm";
  std::string rosterin = ZEPH_BENCH_ROSTERIN;
  std::string make_zeph_bin = ZEPH_BENCH_MAKE_ZEPH_BIN;
  std::string baseline = ZEPH_BENCH_BASELINE;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "convert_bench: %s\n", what.c_str());
  std::exit(1);
}

void usage() {
  std::fputs(
      "usage: convert_bench [--full] [--sizes N,N,...] [--runs N] [--runs-large N]\n"
      "                     [--disk-dir DIR] [--tmpfs-dir DIR] [--rosterin PATH] [--keep]\n"
      "  --full        also convert the largest size on the real disk (slow: one\n"
      "                disk flush per member)\n"
      "  --sizes       member counts (default 1000,10000,100000)\n"
      "  --runs        repetitions below 100000 members (default 5)\n"
      "  --runs-large  repetitions from 100000 members on (default 3)\n"
      "  --disk-dir    scratch directory on a real disk (default: the build dir)\n"
      "  --tmpfs-dir   scratch directory on tmpfs (default /dev/shm)\n"
      "  --rosterin    the converter to measure (default: the one of this build)\n"
      "  --keep        leave the scratch directories in place\n",
      stderr);
}

std::vector<std::int32_t> parse_sizes(const std::string& text) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const long n = std::strtol(text.substr(start, comma - start).c_str(), nullptr, 10);
    if (n <= 0 || n > 10'000'000) fail("bad size list: " + text);
    sizes.push_back(static_cast<std::int32_t>(n));
    start = comma + 1;
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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

// ---------------------------------------------------------------- processes

struct ChildResult {
  double wall_s = 0;
  double cpu_s = 0;  // user + system
  long max_rss_kib = 0;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Runs `program` with `args` in `cwd`, standard output and error into files,
// and measures wall time from fork to reaping, CPU time and peak RSS (wait4).
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& out_path,
                      const std::string& err_path) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) fail("wait4 failed");
  const auto end = std::chrono::steady_clock::now();

  ChildResult r;
  r.wall_s = std::chrono::duration<double>(end - start).count();
  r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.max_rss_kib = usage.ru_maxrss;  // kilobytes on Linux
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The driver's anonymous resident memory (RssAnon), the part a forked child
// gets a copy of before it execs; the child's peak RSS cannot fall below it.
long own_anon_rss_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

long max_driver_anon_rss_kib = 0;

void note_driver_rss() {
  max_driver_anon_rss_kib = std::max(max_driver_anon_rss_kib, own_anon_rss_kib());
}

// --------------------------------------------------------------- file systems

long fs_magic(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) fail("statfs failed on " + path);
  return static_cast<long>(st.f_type);
}

std::string fs_name(long magic) {
  switch (magic) {
    case 0xEF53:
      return "ext2/3/4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    case kTmpfsMagic:
      return "tmpfs";
    case kRamfsMagic:
      return "ramfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(magic));
      return text;
    }
  }
}

// The mounted device and file system type that hold `path`, from /proc/mounts.
std::string mount_of(const std::string& path) {
  const std::string real = fs::weakly_canonical(path).string();
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, rest, best_device, best_type;
  std::size_t best = 0;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    const bool covers = real == point || point == "/" ||
                        (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
    if (covers && point.size() >= best) {
      best = point.size();
      best_device = device;
      best_type = type;
    }
  }
  return best_device.empty() ? "?" : best_device + " (" + best_type + ")";
}

std::string first_line_of(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      const std::size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "?";
}

// ------------------------------------------------------------------ the sites

// One scratch home directory: a copy of rosterin, a ZEPH.BIN and the member
// lists, all on one file system. The converter runs with it as its current
// directory, so ID.DAT in the home is also the one the safety check sees: it
// is removed before every run.
struct Site {
  std::string label;  // "disk" or "tmpfs"
  std::string root;
  std::string home;
  std::string rosterin;
  long magic = 0;
};

std::string list_name(std::int32_t members) {
  return "members-" + std::to_string(members) + ".txt";
}

Site make_site(const std::string& label, const std::string& parent, const Options& o) {
  Site s;
  s.label = label;
  s.root = (fs::path(parent) / ("zeph-bench-" + std::to_string(::getpid()))).string();
  s.home = s.root + "/home";
  if (s.home.size() > kMaxHomeLength) {
    fail("scratch path too long for the converter's 80-byte paths: " + s.home);
  }
  std::error_code ec;
  fs::create_directories(s.home, ec);
  if (ec) fail("cannot create " + s.home + ": " + ec.message());
  s.magic = fs_magic(s.home);
  s.rosterin = s.home + "/rosterin";
  fs::copy_file(o.rosterin, s.rosterin, fs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot copy " + o.rosterin + ": " + ec.message());
  const ChildResult made =
      run_child(o.make_zeph_bin, {s.home}, s.home, s.root + "/mkbin.out", s.root + "/mkbin.err");
  if (made.status != 0) fail("make_zeph_bin failed for " + s.home);
  for (std::int32_t members : o.sizes) {
    if (!zeph::bench::write_member_list(s.home + "/" + list_name(members), members)) {
      fail("cannot write the member list in " + s.home);
    }
  }
  return s;
}

void remove_if_there(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) fail("cannot remove " + path + ": " + ec.message());
}

std::int64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// True when the converter's standard output ends with "\nComplete\n".
bool ends_complete(const std::string& path) {
  static constexpr char kTail[] = "\nComplete\n";
  constexpr std::size_t n = sizeof kTail - 1;
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  if (!in || in.tellg() < static_cast<std::streamoff>(n)) return false;
  in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
  char tail[n];
  in.read(tail, n);
  return in && std::memcmp(tail, kTail, n) == 0;
}

ChildResult convert_once(const Site& s, std::int32_t members) {
  const std::string db = s.home + "/ID.DAT";
  remove_if_there(db);
  ::sync();
  note_driver_rss();
  const ChildResult r = run_child(s.rosterin, {list_name(members)}, s.home, s.root + "/conv.out",
                                  s.root + "/conv.err");
  if (r.status != 0 || size_of(db) != members * kRecordBytes ||
      !ends_complete(s.root + "/conv.out") || size_of(s.root + "/conv.err") != 0) {
    fail("the conversion of " + std::to_string(members) + " members on " + s.label +
         " failed (see " + s.root + "/conv.out and conv.err)");
  }
  remove_if_there(db);
  return r;
}

ChildResult baseline_once(const Site& s, std::int32_t members, const Options& o) {
  const std::string file = s.home + "/BASE.DAT";
  remove_if_there(file);
  ::sync();
  note_driver_rss();
  const ChildResult r = run_child(o.baseline, {file, std::to_string(members)}, s.home,
                                  s.root + "/base.out", s.root + "/base.err");
  if (r.status != 0 || size_of(file) != members * kRecordBytes) {
    fail("the baseline of " + std::to_string(members) + " appends on " + s.label + " failed");
  }
  remove_if_there(file);
  return r;
}

// ---------------------------------------------------------------- statistics

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Series {
  std::vector<double> wall, cpu, rss_kib;
  void add(const ChildResult& r) {
    wall.push_back(r.wall_s);
    cpu.push_back(r.cpu_s);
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
  Series converter, baseline;
  double ratio() const { return median(converter.wall) / median(baseline.wall); }
  // converter / baseline of each run's adjacent pair: less exposed to the
  // slow drifts of a shared disk than the ratio of the medians.
  std::vector<double> pair_ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < converter.wall.size() && i < baseline.wall.size(); ++i) {
      r.push_back(converter.wall[i] / baseline.wall[i]);
    }
    return r;
  }
};

// ------------------------------------------------------------------- report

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
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

const Cell* find_cell(const std::vector<Cell>& cells, std::int32_t members,
                      const std::string& site) {
  for (const Cell& c : cells) {
    if (c.members == members && c.site == site) return &c;
  }
  return nullptr;
}

void print_goal(const char* what, const std::string& measured, bool have, bool met) {
  std::printf("- %s: %s\n", what,
              have ? (measured + (met ? " — met" : " — **missed**")).c_str() : "not measured");
}

void print_report(const std::vector<Cell>& cells, const std::vector<Site>& sites, const Options& o,
                  const std::string& command) {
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
      "Times are medians of wall time from fork to exit, runs of converter and baseline "
      "interleaved. The baseline does only the unavoidable work: one 2048-byte write and one "
      "fsync per member to the same file system. The paired ratio is the median (and range) of "
      "converter / baseline of the two runs made one after the other. CPU is user + system "
      "time.\n\n");
  std::printf(
      "| members | file system | runs | converter (s) | baseline (s) | converter / baseline | "
      "paired ratio (range) | "
      "members/s | converter CPU (µs/member) | baseline CPU (µs/member) | converter peak RSS, "
      "median / max (KiB) |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Cell& c : cells) {
    const double conv = median(c.converter.wall);
    const double base = median(c.baseline.wall);
    const std::vector<double> pairs = c.pair_ratios();
    const auto [low, high] = std::minmax_element(pairs.begin(), pairs.end());
    const std::string paired =
        fixed(median(pairs), 3) + " (" + fixed(*low, 2) + "–" + fixed(*high, 2) + ")";
    std::printf(
        "| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", grouped(c.members).c_str(),
        c.site.c_str(), c.runs, fixed(conv, 3).c_str(), fixed(base, 3).c_str(),
        fixed(c.ratio(), 3).c_str(), paired.c_str(),
        grouped(static_cast<long long>(c.members / conv)).c_str(),
        fixed(median(c.converter.cpu) / c.members * 1e6, 2).c_str(),
        fixed(median(c.baseline.cpu) / c.members * 1e6, 2).c_str(),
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
      grouped(max_driver_anon_rss_kib).c_str());

  std::printf("\nGoals (measured, not asserted):\n\n");
  const Cell* disk10k = find_cell(cells, 10000, "disk");
  print_goal("real disk, 10,000 members: converter / baseline <= 1.10",
             disk10k ? fixed(disk10k->ratio(), 3) : "", disk10k != nullptr,
             disk10k != nullptr && disk10k->ratio() <= 1.10);
  for (const Cell& c : cells) {
    if (c.site != "tmpfs") continue;
    const std::string what =
        "tmpfs, " + grouped(c.members) + " members: converter / baseline <= 3.0";
    print_goal(what.c_str(), fixed(c.ratio(), 3), true, c.ratio() <= 3.0);
  }
  for (const Site& s : sites) {
    const Cell* small = find_cell(cells, 1000, s.label);
    const Cell* large = find_cell(cells, 100000, s.label);
    if (small == nullptr || large == nullptr) continue;
    const long growth = large->converter.rss_median() - small->converter.rss_median();
    const std::string what =
        s.label + ", peak RSS growth from 1,000 to 100,000 members (medians) <= 256 KiB";
    print_goal(what.c_str(),
               grouped(growth) + " KiB (" + grouped(small->converter.rss_median()) + " -> " +
                   grouped(large->converter.rss_median()) +
                   "; the maxima: " + grouped(small->converter.rss_max()) + " -> " +
                   grouped(large->converter.rss_max()) + ")",
               true, growth <= 256);
  }
  if (!o.full && std::find(o.sizes.begin(), o.sizes.end(), o.large_from) != o.sizes.end()) {
    std::printf("\nThe real disk was left out at %s members; `--full` adds it.\n",
                grouped(o.large_from).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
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
    baseline_once(s, o.sizes.front(), o);
  }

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
        // Alternate which of the pair goes first, so neither always meets
        // the other's leftover writeback.
        ChildResult conv, base;
        if (run % 2 == 0) {
          conv = convert_once(s, members);
          base = baseline_once(s, members, o);
        } else {
          base = baseline_once(s, members, o);
          conv = convert_once(s, members);
        }
        c.converter.add(conv);
        c.baseline.add(base);
        std::fprintf(stderr, "%7d members, %-5s run %d/%d: converter %.3f s, baseline %.3f s\n",
                     members, c.site.c_str(), run + 1, runs, conv.wall_s, base.wall_s);
      }
    }
  }

  print_report(cells, sites, o, command);
  if (!o.keep) {
    for (const Site& s : sites) {
      std::error_code ec;
      fs::remove_all(s.root, ec);
    }
  }
  return 0;
}
