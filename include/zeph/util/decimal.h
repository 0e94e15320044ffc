// The clamped decimal reader that the range lists and the date and time
// parser share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zeph/platform/export.h"

namespace zeph {

// The decimal number at `cursor` (leading white space and one sign allowed,
// no digits gives 0), clamped to the signed 16-bit range. The cursor then
// moves over the digits at its own position only, not over white space or a
// sign. Never reads past the end of `word`.
ZEPH_API std::int16_t read_number(std::string_view word, std::size_t& cursor);

}  // namespace zeph
