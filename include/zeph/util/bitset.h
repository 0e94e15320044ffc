// Single-bit operations on a caller's byte array: bit n is bit n mod 8 (bit 0
// the lowest-valued) of byte n div 8.
//
// The array's length is the caller's business. A negative n names no bit:
// test_bit gives 0 and the others change nothing, so no call writes in front
// of the array. A null array is treated the same way.
// Results: test_bit's int16_t is a predicate, 1 or 0.
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph {

// 1 if bit n is set, else 0.
ZEPH_API std::int16_t test_bit(const std::uint8_t* set, std::int16_t n);
// Sets, clears or inverts bit n.
ZEPH_API void set_bit(std::uint8_t* set, std::int16_t n);
ZEPH_API void clear_bit(std::uint8_t* set, std::int16_t n);
ZEPH_API void toggle_bit(std::uint8_t* set, std::int16_t n);

}  // namespace zeph
