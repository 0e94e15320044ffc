// Test helper: a fresh temporary directory, removed with its contents.
// Scratch files go under TMPDIR when it is set, else under /tmp; tests,
// fuzz targets and benchmarks all make theirs here.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace zeph::testing {

// The directory scratch files go in: TMPDIR, or /tmp when it is unset or empty.
inline std::string scratch_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

// A directory on a memory file system (/dev/shm) where there is one, so that
// commits cost nothing; else scratch_root().
inline std::string memory_scratch_root() {
  struct stat st {};
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : scratch_root();
}

// Every byte of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchDir {
 public:
  // A new directory under scratch_root().
  ScratchDir() : ScratchDir(scratch_root()) {}
  // A new directory under `root`; path() is empty when it cannot be made.
  explicit ScratchDir(const std::string& root) {
    std::string pattern = root + "/zeph.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const { return slurp(file(name)); }

 private:
  std::string path_;
};

}  // namespace zeph::testing
