// Shared pieces of the fuzz targets: the property check, a reader that takes
// the input apart from its front (so seed files stay readable), and a scratch
// directory for targets that need real files.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/privilege_drop.h"
#include "platform/fault.h"
#include "testing/scratch_dir.h"
#include "zeph/platform/file.h"

namespace zeph::fuzz {

// Marks a function of a target's own models and checks: its branches are
// not counted as coverage, so they neither steer the search (the library's
// own branches do that) nor cost a call at every comparison of a long loop.
#define FUZZ_UNGUIDED __attribute__((no_sanitize("coverage")))

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

// Aborts the run, so libFuzzer keeps the input, whenever a property fails.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) ::zeph::fuzz::property_failed(#condition, __FILE__, __LINE__); \
  } while (0)

// Takes fixed-size values and texts off the front of the input; past the end
// every value reads as 0 and every text as empty.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

  // The bytes up to the next `separator` (which is consumed), or all that is
  // left.
  std::string text_until(std::uint8_t separator) {
    std::size_t n = 0;
    while (n < rest_.size() && rest_[n] != separator) ++n;
    std::string text(reinterpret_cast<const char*>(rest_.data()), n);
    rest_ = rest_.subspan(n < rest_.size() ? n + 1 : n);
    return text;
  }
  std::string rest() {
    std::string text(reinterpret_cast<const char*>(rest_.data()), rest_.size());
    rest_ = {};
    return text;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

// The test scratch directory, made where the fuzz run wants it: in
// $ZEPH_FUZZ_SCRATCH when that is set (run.sh points it at a directory it
// removes afterwards, so a crashed run leaves nothing behind), else on a
// memory file system where there is one. A target cannot run without it.
class ScratchDir : public testing::ScratchDir {
 public:
  ScratchDir() : testing::ScratchDir(scratch_root()) {
    if (path().empty()) {
      std::perror("mkdtemp");
      std::abort();
    }
  }
};

// Replaces the file's contents with `bytes`; aborts when that fails, since
// every later check would be meaningless.
inline void write_file(const std::string& path, std::string_view bytes) {
  platform::File file = platform::File::open(path.c_str(), "wb");
  if (!file || file.write(bytes.data(), bytes.size()) != bytes.size() || !file.close()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// Standard output and standard error of a call, caught in memory.
class CapturedStreams {
  // Declared first: the streams below are built with their addresses.
  char* out_data_ = nullptr;
  std::size_t out_size_ = 0;
  char* err_data_ = nullptr;
  std::size_t err_size_ = 0;

 public:
  CapturedStreams()
      : out(open_memstream(&out_data_, &out_size_)), err(open_memstream(&err_data_, &err_size_)) {
    if (out == nullptr || err == nullptr) {
      std::perror("open_memstream");
      std::abort();
    }
  }
  ~CapturedStreams() {
    std::fclose(out);
    std::fclose(err);
    std::free(out_data_);
    std::free(err_data_);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  std::string out_text() { return text(out, out_data_, out_size_); }
  std::string err_text() { return text(err, err_data_, err_size_); }

  std::FILE* const out;
  std::FILE* const err;

 private:
  static std::string text(std::FILE* stream, char*& data, std::size_t& size) {
    std::fflush(stream);
    return std::string(data, size);
  }
};

// Adds the names `dir` holds, without "." and "..", to `names`; false when
// it cannot be read. Read straight into a buffer on the stack: a directory
// stream's own buffer, allocated anew at every look, cost a fifth of a run.
FUZZ_UNGUIDED inline bool read_names(const std::string& dir, std::vector<std::string>& names) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char buffer[4096];
  long n;
  while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
      at += e->d_reclen;
    }
  }
  ::close(fd);
  return n == 0;
}

// The names in `dir`, which must be readable.
inline std::set<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  FUZZ_CHECK(read_names(dir, names));
  return std::set<std::string>(names.begin(), names.end());
}

inline std::string read_file(const std::string& path) {
  std::string bytes;
  platform::File file = platform::File::open(path.c_str(), "rb");
  if (!file) return bytes;
  char chunk[4096];
  for (std::size_t n; (n = file.read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  return bytes;
}

// The fault an input arms: none, or the nth call of one kind.
struct ChosenFault {
  bool armed = false;
  platform::FileOp op = platform::FileOp::open;
  int nth = 0;

  // Counts calls from here and arms the fault, if any.
  void arm() const {
    platform::reset_call_counts();
    if (armed) platform::fail_nth(op, nth);
  }
  // Disarms; true when the fault struck.
  bool fired() const {
    const bool struck = armed && platform::call_count(op) >= nth;
    platform::clear_faults();
    return struck;
  }
};

// No fault for `kind` 0 or above the kinds in `ops`, else call `nth` of
// ops[kind - 1].
inline ChosenFault choose_fault(std::span<const platform::FileOp> ops, unsigned kind, int nth) {
  ChosenFault fault;
  if (kind == 0 || kind > ops.size()) return fault;
  fault.armed = true;
  fault.op = ops[kind - 1];
  fault.nth = nth;
  return fault;
}

// Standard error without the lines that begin with `prefix`, such as the
// lines that name a failure's cause ("rosterin:").
inline std::string without_lines_starting(const std::string& err, std::string_view prefix) {
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, prefix.size(), prefix) != 0) kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

// Standard error without the cause lines ("rosterin: ..."), which name host
// paths and system reasons the models of a run do not know; what is left is
// the run's reports.
inline std::string reports_only(const std::string& err) {
  return without_lines_starting(err, "rosterin:");
}

}  // namespace zeph::fuzz
