/*
 * Answers questions about the machine for the report by asking statfs and by scanning /proc files
 * line by line. A failed statfs ends the benchmark, because the choice of sites depends on it,
 * while the purely descriptive lookups fall back to "?".
 */
#include "bench/file_systems.h"

#include <sys/statfs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/bench_options.h"

namespace zeph::bench {

namespace fs = std::filesystem;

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
    // An unlisted type is still reported, as its number in hexadecimal.
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(magic));
      return text;
    }
  }
}

std::string mount_of(const std::string& path) {
  // Mount points are compared as text, so symbolic links and ".." must be resolved first.
  const std::string real = fs::weakly_canonical(path).string();
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, rest, best_device, best_type;
  std::size_t best = 0;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    // The slash after the prefix keeps a mount at /home from covering /home2.
    const bool covers = real == point || point == "/" ||
                        (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
    // The longest covering mount point wins: for /dev/shm/x, "/dev/shm" beats "/dev" and "/". On
    // equal length the later line wins, as a later mount hides the earlier one.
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

}  // namespace zeph::bench
