// Test helper: every byte of an object, to compare images byte for byte.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

namespace zeph::testing {

// All sizeof(object) bytes of a plain object: a record, an image, a field.
template <class T>
requires std::is_trivially_copyable_v<T> std::string bytes_of(const T& object) {
  return std::string(reinterpret_cast<const char*>(&object), sizeof object);
}

// The text of a string object and the zero byte behind it.
template <class S>
requires requires(const S& s) {
  { s.text() } -> std::convertible_to<const char*>;
  s.length();
}
std::string bytes_of(const S& s) {
  return std::string(s.text(), static_cast<std::size_t>(s.length()) + 1);
}

}  // namespace zeph::testing
