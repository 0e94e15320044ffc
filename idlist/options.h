// idlist's command line: the options, how they are read, and the --handle
// text turned into the stored bytes it selects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "zeph/platform/text_encoding.h"

namespace zeph::idlist {

extern const char kUsage[];

inline constexpr std::int32_t kLastRecord = std::numeric_limits<std::int32_t>::max();

enum class Mode { table, csv, check };

struct Options {
  Mode mode = Mode::table;
  platform::ShownEncoding encoding = platform::ShownEncoding::shift_jis;
  bool encoding_given = false;
  bool all_fields = false;
  std::int32_t first = 0;
  std::int32_t last = kLastRecord;
  const char* handle = nullptr;  // as given, in the output's encoding
  const char* config = nullptr;  // a host path
  const char* file = nullptr;    // a host path

  bool selects_some() const { return first != 0 || last != kLastRecord || handle != nullptr; }
};

enum class Parsed { run, help, version, usage_error };

// Reads the arguments (argv[0] is not examined) into `options`, which keeps
// pointers into argv; a usage error is said on `err` ("idlist: ...").
Parsed parse_arguments(int argc, const char* const* argv, Options& options, std::FILE* err);

// The handle as the user typed it, in the stored Shift-JIS bytes: "\xHH"
// stands for the byte HH, as a listing shows a byte that cannot be shown;
// the rest is text in the output's encoding. None when that text has no
// Shift-JIS form.
std::optional<std::string> handle_bytes(std::string_view typed, platform::ShownEncoding encoding);

}  // namespace zeph::idlist
