// The Shift-JIS text routines on arbitrary bytes: to_half_width, copy_upper,
// copy_lower (plain, in place and span forms), fold_char at every position,
// contains_text and char_index. Every text is an exact-size heap copy, so a
// read past its zero byte or a write past the destination is caught.
//
// Input: a byte that picks the span size, a byte for char_index, then the
// text, a zero byte, and the pattern.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "zeph/util/sjis.h"
#include "zeph/util/text_scan.h"

namespace zeph::fuzz {
namespace {

using Copy = char* (*)(char*, const char*);
using SpanCopy = char* (*)(std::span<char>, const char*);

bool lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool trail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
unsigned char byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

std::unique_ptr<char[]> heap_copy(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::string model_half_width(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = byte_at(s, i);
    const unsigned char next = byte_at(s, i + 1);
    if (!lead(b) || next == 0) {
      out.push_back(static_cast<char>(b));
      i += 1;
      continue;
    }
    const auto code = static_cast<std::uint16_t>(b << 8 | next);
    const std::uint16_t half = trail(next) ? half_width_code(code) : code;
    if (half != code) {
      out.push_back(static_cast<char>(half));
    } else {
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(next));
    }
    i += 2;
  }
  return out;
}

std::string model_case(std::string_view s, bool to_upper) {
  std::string out(s);
  for (char& c : out) {
    if (to_upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!to_upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when a cut of `text` after `n` bytes falls inside a lead + trail
// pair, reading `text` as Shift-JIS from its start.
bool splits_character(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    i += lead(byte_at(text, i)) && trail(byte_at(text, i + 1)) ? 2 : 1;
  }
  return i != n;
}

// The plain form, in place, and the span form with a span of `span_size`.
void check_copy(Copy copy, SpanCopy span_copy, std::string_view text, const std::string& expected,
                std::size_t span_size) {
  FUZZ_CHECK(expected.size() <= text.size());

  auto source = heap_copy(text);
  auto dest = std::make_unique<char[]>(text.size() + 1);
  FUZZ_CHECK(copy(dest.get(), source.get()) == dest.get());
  FUZZ_CHECK(std::memcmp(dest.get(), expected.c_str(), expected.size() + 1) == 0);
  FUZZ_CHECK(std::memcmp(source.get(), text.data(), text.size()) == 0);

  FUZZ_CHECK(copy(source.get(), source.get()) == source.get());
  FUZZ_CHECK(std::memcmp(source.get(), expected.c_str(), expected.size() + 1) == 0);

  source = heap_copy(text);
  auto span = std::make_unique<char[]>(span_size);
  char* got = span_copy(std::span<char>(span.get(), span_size), source.get());
  FUZZ_CHECK(got == span.get());
  if (span_size == 0) return;
  const std::size_t n = strnlen(span.get(), span_size);
  FUZZ_CHECK(n < span_size);
  FUZZ_CHECK(n <= expected.size());
  FUZZ_CHECK(std::memcmp(span.get(), expected.data(), n) == 0);
  // Cut only where the next character does not fit, and never inside one.
  FUZZ_CHECK(n == expected.size() || n + 2 >= span_size);
  FUZZ_CHECK(!splits_character(expected, n));
}

std::int16_t model_fold(std::string_view s, std::size_t i) {
  const unsigned char b = byte_at(s, i);
  unsigned char result = b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
  if (lead(b)) {
    const unsigned char next = byte_at(s, i + 1);
    result = trail(next) ? static_cast<unsigned char>(
                               half_width_code(static_cast<std::uint16_t>(b << 8 | next)) & 0xFF)
                         : b;
  }
  return static_cast<std::int8_t>(result);
}

std::int16_t model_contains(std::string_view text, std::string_view pattern) {
  for (std::size_t i = 0;;) {
    if (text.substr(i).starts_with(pattern)) return 1;
    if (i >= text.size()) return 0;
    i += lead(byte_at(text, i)) && byte_at(text, i + 1) != 0 ? 2 : 1;
  }
}

std::int16_t model_char_index(std::string_view text, int c) {
  const std::size_t at =
      std::string_view(text.data(), text.size() + 1).find(static_cast<char>(c & 0xFF));
  return at <= 32767 ? static_cast<std::int16_t>(at) : -1;
}

// Every code converts to itself or to one half-width byte.
bool check_code_table() {
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const std::uint16_t half = half_width_code(static_cast<std::uint16_t>(code));
    FUZZ_CHECK(half == code || (half >= 0x20 && half <= 0x7E) || (half >= 0xA1 && half <= 0xDF));
  }
  return true;
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  static const bool table_ok = check_code_table();
  FUZZ_CHECK(table_ok);

  InputReader in(data, size);
  const std::uint8_t span_pick = in.byte();
  const std::uint8_t index_char = in.byte();
  const std::string text = in.text_until(0);
  const std::string pattern = in.text_until(0);
  const std::size_t span_size = span_pick % (text.size() + 3);

  check_copy(to_half_width, to_half_width, text, model_half_width(text), span_size);
  check_copy(copy_upper, copy_upper, text, model_case(text, true), span_size);
  check_copy(copy_lower, copy_lower, text, model_case(text, false), span_size);

  const auto source = heap_copy(text);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    FUZZ_CHECK(fold_char(source.get() + i) == model_fold(text, i));
  }
  const auto needle = heap_copy(pattern);
  FUZZ_CHECK(contains_text(source.get(), needle.get()) == model_contains(text, pattern));
  FUZZ_CHECK(contains_text(source.get(), nullptr) == 1);
  FUZZ_CHECK(contains_text(nullptr, needle.get()) == (pattern.empty() ? 1 : 0));
  FUZZ_CHECK(char_index(source.get(), index_char) == model_char_index(text, index_char));
  return 0;
}
