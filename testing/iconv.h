// Test helper: bytes converted between encodings with iconv(3), so tests can
// write Shift-JIS texts in their readable UTF-8 form and read output back.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace zeph::testing {

// `in` converted from the encoding `from` to `to` (iconv names such as
// "UTF-8", "SHIFT_JIS", "CP932"); nullopt when there is no such converter or
// the bytes do not convert whole.
inline std::optional<std::string> convert_encoding(std::string_view in, const char* from,
                                                   const char* to) {
  const iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input(in);
  std::string out(input.size() * 4 + 8, '\0');  // room for any of these encodings
  char* src = input.data();
  std::size_t src_left = input.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || src_left != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace zeph::testing
