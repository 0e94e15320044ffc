// The last check of a program's output: a run whose output did not reach its
// stream whole has failed, whatever its steps gave.
#pragma once

#include <cstdio>

namespace zeph {

// Whether every byte written to `out` reached it: flushes `out` first, and
// counts a write that failed before the flush as well as the flush itself.
[[nodiscard]] inline bool output_complete(std::FILE* out) {
  const bool flushed = std::fflush(out) == 0;
  return flushed && std::ferror(out) == 0;
}

// `status`, the result of a run's steps, when `out` took every byte;
// otherwise what `failed()` returns (after reporting it, where the program
// reports such a failure).
template <class Failed>
[[nodiscard]] int with_output_checked(int status, std::FILE* out, Failed failed) {
  return output_complete(out) ? status : failed();
}

}  // namespace zeph
