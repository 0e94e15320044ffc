// Whether a member list was written in UTF-8 instead of Shift-JIS, judged
// from the lines a reader delivered.
//
// Shift-JIS text seldom forms well-formed UTF-8 by chance, and almost never
// with a three-byte sequence (Japanese text in UTF-8 is made of them), so
// the list counts as UTF-8 when every byte above 0x7F belongs to a
// well-formed sequence and at least one sequence has three bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace zeph::rosterin {

// The UTF-8 byte-order mark, as a list's first bytes.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

class Utf8Evidence {
 public:
  // Takes the bytes of line `line_number`. `cut`: the line went on beyond
  // them, so a sequence that the end of `bytes` interrupts is not a fault.
  void take(std::string_view bytes, bool cut, std::int32_t line_number);
  // True when the lines taken so far are UTF-8 by the rule above.
  [[nodiscard]] bool is_utf8() const { return well_formed_ && first_three_byte_line_ != 0; }
  // The line of the first three-byte sequence; 0 when there is none.
  std::int32_t first_three_byte_line() const { return first_three_byte_line_; }

 private:
  bool well_formed_ = true;
  std::int32_t first_three_byte_line_ = 0;
};

}  // namespace zeph::rosterin
