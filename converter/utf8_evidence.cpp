#include "converter/utf8_evidence.h"

#include <algorithm>
#include <cstddef>

namespace zeph::rosterin {
namespace {

struct SequenceRule {
  std::size_t length;                     // 0: the byte cannot begin a sequence
  unsigned char second_low, second_high;  // the second byte's own range
};

// The rule for a sequence beginning with `lead` (above 0x7F): its length
// and the range of its second byte, which excludes overlong forms, the
// surrogates and everything above U+10FFFF. Every later byte is 0x80-0xBF.
SequenceRule rule_for(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

void Utf8Evidence::take(std::string_view bytes, bool cut, std::int32_t line_number) {
  std::size_t i = 0;
  while (well_formed_ && i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const SequenceRule rule = rule_for(lead);
    const std::size_t present = std::min(rule.length, bytes.size() - i);
    bool ok = rule.length != 0;
    for (std::size_t k = 1; ok && k < present; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      ok = k == 1 ? in_range(c, rule.second_low, rule.second_high) : in_range(c, 0x80, 0xBF);
    }
    if (!ok || (present < rule.length && !cut)) {
      well_formed_ = false;
      return;
    }
    if (rule.length == 3 && present == 3 && first_three_byte_line_ == 0) {
      first_three_byte_line_ = line_number;
    }
    i += present;
  }
}

}  // namespace zeph::rosterin
