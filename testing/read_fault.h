// Test helper: aiming a read fault at one byte of a text file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/fault.h"
#include "zeph/platform/file.h"

namespace zeph::testing {

// The read call (1-based, counted as platform::fail_nth counts them) of a
// text stream over `path` that fetches byte `offset` of the file.
inline long read_call_for_byte(const std::string& path, std::size_t offset) {
  platform::File input = platform::File::open(path.c_str(), "r");
  platform::reset_call_counts();
  for (std::size_t i = 0; i < offset; ++i) (void)input.get_byte();  // only the calls count
  return platform::call_count(platform::FileOp::read) + 1;
}

}  // namespace zeph::testing
