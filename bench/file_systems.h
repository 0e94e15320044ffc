// What the benchmark reports about its machine: the file system under a
// path, the mount that holds it, lines of /proc files.
#pragma once

#include <string>

namespace zeph::bench {

inline constexpr long kTmpfsMagic = 0x01021994;
inline constexpr long kRamfsMagic = 0x858458f6;

// The file-system type number (statfs) of `path`; fails the benchmark when it
// cannot be found.
long fs_magic(const std::string& path);
// A readable name of a file-system type number.
std::string fs_name(long magic);
// The mounted device and file system type that hold `path`, from /proc/mounts.
std::string mount_of(const std::string& path);
// The value of the first line of `path` that begins with `key` ("key: value").
std::string first_line_of(const std::string& path, const std::string& key);

}  // namespace zeph::bench
