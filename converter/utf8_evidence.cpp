/*
 * Walks each line sequence by sequence, keeping its verdict across calls, so after one fault later
 * lines change nothing.
 */
#include "converter/utf8_evidence.h"

#include <algorithm>
#include <cstddef>

#include "zeph/platform/utf8.h"

namespace zeph::rosterin {

void Utf8Evidence::take(std::string_view bytes, bool cut, std::int32_t line_number) {
  std::size_t i = 0;
  while (well_formed_ && i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const platform::Utf8Sequence rule = platform::utf8_sequence(lead);
    const std::size_t present = std::min(rule.length, bytes.size() - i);
    // A zero length must fail here, or i would advance by 0 and the loop never end.
    bool ok = rule.length != 0;
    for (std::size_t k = 1; ok && k < present; ++k) {
      ok = platform::utf8_fits(rule, k, static_cast<unsigned char>(bytes[i + k]));
    }
    if (!ok || (present < rule.length && !cut)) {
      well_formed_ = false;
      return;
    }
    // A three-byte sequence cut after two bytes has present 2, so it passes without counting as
    // evidence.
    if (rule.length == 3 && present == 3 && first_three_byte_line_ == 0) {
      first_three_byte_line_ = line_number;
    }
    i += present;
  }
}

}  // namespace zeph::rosterin
