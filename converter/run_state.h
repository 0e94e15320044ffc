// The state of one run of the converter: what the command line named, where
// the reader is in the list, the moment the run stamps its records with,
// what it has stored and where its output goes. One object, passed down to
// every step that reads the list or reports on it, so that no step keeps a
// run's state of its own and two runs in one process never share any.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zeph/platform/clock.h"
#include "zeph/platform/path.h"
#include "zeph/util/time_text.h"

namespace zeph::rosterin {

inline constexpr std::size_t kInputPathSize = platform::kDosPathSize;

struct RunState {
  RunState(std::FILE* out_stream, std::FILE* err_stream) : out(out_stream), err(err_stream) {}

  // The input file name exactly as the command line spelled it (at most 79
  // bytes); empty until a file-name argument has been seen.
  char input_path[kInputPathSize] = {};
  // Number of the line read last, counting empty lines; after the end of the
  // input it is the number of lines plus one. 32 bits, so long inputs report
  // their true line numbers; it stays at 2^31 - 1 rather than overflow.
  std::int32_t line_count = 0;
  // The moment every record of the run is stamped with (and so the key of
  // its password): the program's start, taken from start_time once, when the
  // run begins.
  TimeStamp start = start_time.stamp;
  // Members appended to ID.DAT by this run so far.
  std::int32_t stored = 0;
  // The line that began the block being converted (its '#' line, or what
  // stands there instead); where the reader failed between blocks, that
  // line. A failed run that stored members names it, so that the list can
  // be taken up again there.
  std::int32_t block_line = 0;
  // Progress lines and the run's messages; input error reports and cause
  // lines.
  std::FILE* out;
  std::FILE* err;
  // The errno of the first write or flush of `out` that failed; 0 while none
  // has. Kept as it happens: every later call may change errno, and a stream
  // drops the bytes it could not write, so its next flush need not fail.
  int out_error = 0;

  // Takes the outcome of a write to `out` (false: it failed, errno says why).
  void took(bool written) {
    if (!written && out_error == 0) out_error = errno != 0 ? errno : EIO;
  }
  // Hands what `out` holds to the system, as before every line on `err`, so
  // that both keep their order in one file.
  void flush_out() {
    errno = 0;
    took(std::fflush(out) == 0);
  }
};

}  // namespace zeph::rosterin
