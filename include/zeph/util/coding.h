// Fixed-width little-endian numbers for the suite's file images.
//
// Each type is a plain array of bytes, so a struct made of them has no padding
// and no alignment, and its bytes are the file's bytes on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zeph {

template <class T>
struct LeInt {
  static_assert(std::is_integral_v<T>);
  using Unsigned = std::make_unsigned_t<T>;

  std::uint8_t bytes[sizeof(T)];

  constexpr T get() const {
    Unsigned v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<Unsigned>((v << 8) | bytes[i]);
    return static_cast<T>(v);
  }
  constexpr void set(T value) {
    auto v = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
      v = static_cast<Unsigned>(v >> 8);
    }
  }
};

using Le16 = LeInt<std::uint16_t>;
using LeS16 = LeInt<std::int16_t>;
using Le32 = LeInt<std::uint32_t>;
using LeS32 = LeInt<std::int32_t>;

static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1);
static_assert(sizeof(LeS32) == 4 && alignof(LeS32) == 1);

}  // namespace zeph
