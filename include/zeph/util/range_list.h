// Applies a list of bit numbers and ranges, such as "1,3-5 8", to a bit-set
// (see bitset.h).
//
// An item is a number or two numbers joined by '-', and begins with a decimal
// digit. Items are separated by any run of commas, spaces and tabs; separators
// may also lead and trail. A number reads as the standard decimal conversion
// does (leading white space and one sign are taken, a missing number reads as
// 0, so "3-" ends its range at 0) and clamps to -32768..32767; the reading
// then moves on over the number's digits only. Anything else where an item
// should begin (a letter, a sign, a second '-') makes the list bad.
// Results: a status, 0 on success and -1 on failure.
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph {

// Range-list modes; any other mode reads and checks the text but changes no
// bit.
inline constexpr std::int16_t kRangeSet = 1;
inline constexpr std::int16_t kRangeClear = 2;
inline constexpr std::int16_t kRangeToggle = 3;

// Applies `mode` to every bit the text names, item by item in rising order,
// each end checked against lower..upper (inclusive, signed). 0 at the end of
// the text; -1 at the first bad item (bound exceeded, start above end, or no
// item where one must begin), items before it staying applied. A null set or
// text is -1.
ZEPH_API [[nodiscard]] std::int16_t apply_range_list(std::uint8_t* set, std::int16_t lower,
                                                     std::int16_t upper, const char* text,
                                                     std::int16_t mode);
ZEPH_API [[nodiscard]] std::int16_t set_range_list(std::uint8_t* set, std::int16_t lower,
                                                   std::int16_t upper, const char* text);
ZEPH_API [[nodiscard]] std::int16_t clear_range_list(std::uint8_t* set, std::int16_t lower,
                                                     std::int16_t upper, const char* text);
ZEPH_API [[nodiscard]] std::int16_t toggle_range_list(std::uint8_t* set, std::int16_t lower,
                                                      std::int16_t upper, const char* text);

}  // namespace zeph
