// BoundedString driven by a program in the input, checked after every step
// against a std::string model of its documented semantics: the buffer holds
// exactly `length` bytes (0 to 255) and a zero byte; resize gives zero bytes;
// assign, copy_in and append cut texts by bytes; copies keep the text up to
// its first zero byte and zero bytes behind it. Texts also point into a
// string's own buffer or another string's.
//
// Input: a sequence of steps, each an operation byte, a string index byte and
// the operation's arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "zeph/text/bounded_string.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kStrings = 3;
constexpr std::size_t kMax = 255;

// The model: exactly the `length` bytes in front of the final zero byte.
using Model = std::string;

FUZZ_UNGUIDED std::string text_part(const Model& m) {
  return m.substr(0, std::min(m.find('\0'), m.size()));
}

FUZZ_UNGUIDED Model resized(std::int16_t n) {
  return Model(static_cast<std::size_t>(std::clamp<int>(n, 0, static_cast<int>(kMax))), '\0');
}
FUZZ_UNGUIDED Model copied_in(const Model& m, const std::string& text) {
  Model out(m.size(), '\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), m.size()));
  return out;
}
FUZZ_UNGUIDED Model assigned(const std::string& text) {
  return text.substr(0, std::min(text.size(), kMax));
}
FUZZ_UNGUIDED Model appended(const Model& m, const std::string& text) {
  return (m + text).substr(0, std::min(m.size() + text.size(), kMax));
}
// What a copy holds: the text up to its first zero byte, zero bytes behind.
FUZZ_UNGUIDED Model copy_of(const Model& m) {
  return copied_in(m, text_part(m));
}

FUZZ_UNGUIDED void check(const BoundedString& s, const Model& m) {
  FUZZ_CHECK(s.length() >= 0 && s.length() <= BoundedString::kMaxLength);
  FUZZ_CHECK(static_cast<std::size_t>(s.length()) == m.size());
  FUZZ_CHECK(s.text() != nullptr);
  FUZZ_CHECK(std::memcmp(s.text(), m.data(), m.size()) == 0);
  FUZZ_CHECK(s.text()[m.size()] == '\0');
}

// copy_out and copy_out_spaced into exactly length + 1 heap bytes.
FUZZ_UNGUIDED void check_copy_out(const BoundedString& s, const Model& m, bool spaced) {
  const std::size_t n = m.size();
  auto out = std::make_unique<char[]>(n + 1);
  std::memset(out.get(), 'X', n + 1);
  if (spaced) {
    s.copy_out_spaced(out.get());
  } else {
    s.copy_out(out.get());
  }
  const std::string text = text_part(m);
  std::string expected = text + std::string(n + 1 - text.size(), '\0');
  if (spaced && text.size() < n) {
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(text.size()) + 1,
              expected.begin() + static_cast<std::ptrdiff_t>(n), ' ');
  }
  FUZZ_CHECK(std::memcmp(out.get(), expected.data(), n + 1) == 0);
}

// A text argument: from the input, from a string's own buffer (at an
// offset), or null. Returns the pointer to pass and, in `value`, the text it
// names before the operation runs.
const char* pick_text(InputReader& in,
                      const std::array<std::unique_ptr<BoundedString>, kStrings>& s,
                      std::string& storage, std::string& value) {
  const std::uint8_t kind = in.byte();
  if (kind % 4 == 3) {
    value.clear();
    return nullptr;
  }
  if (kind % 4 == 0) {
    const std::size_t n = in.byte();
    storage.clear();
    for (std::size_t i = 0; i < n && !in.empty(); ++i)
      storage.push_back(static_cast<char>(in.byte()));
    value = storage.c_str();
    return storage.c_str();
  }
  const BoundedString& source = *s[in.byte() % kStrings];
  const std::size_t offset = in.byte() % (static_cast<std::size_t>(source.length()) + 1);
  const char* p = source.text() + offset;
  value = p;
  return p;
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  InputReader in(data, size);
  std::array<std::unique_ptr<BoundedString>, kStrings> s;
  std::array<Model, kStrings> m;
  for (auto& str : s) str = std::make_unique<BoundedString>();
  for (std::size_t i = 0; i < kStrings; ++i) check(*s[i], m[i]);

  std::string storage;
  std::string text;
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    const std::size_t i = in.byte() % kStrings;
    switch (op % 10) {
      case 0: {
        const std::int16_t n = in.i16();
        s[i]->resize(n);
        m[i] = resized(n);
        break;
      }
      case 1: {
        const char* p = pick_text(in, s, storage, text);
        s[i]->assign(p);
        m[i] = assigned(text);
        break;
      }
      case 2: {
        const char* p = pick_text(in, s, storage, text);
        s[i]->copy_in(p);
        m[i] = copied_in(m[i], text);
        break;
      }
      case 3: {
        const char* p = pick_text(in, s, storage, text);
        s[i]->append(p);
        m[i] = appended(m[i], text);
        break;
      }
      case 4:
        check_copy_out(*s[i], m[i], false);
        break;
      case 5:
        check_copy_out(*s[i], m[i], true);
        break;
      case 6: {  // copy construction, directly or through the factory
        const std::size_t j = in.byte() % kStrings;
        auto copy = (op & 0x10) != 0 ? BoundedString::create(*s[j])
                                     : std::make_unique<BoundedString>(*s[j]);
        FUZZ_CHECK(copy != nullptr);
        m[i] = copy_of(m[j]);
        s[i] = std::move(copy);
        break;
      }
      case 7: {  // copy assignment, also of a string to itself
        const std::size_t j = in.byte() % kStrings;
        *s[i] = *s[j];
        m[i] = copy_of(m[j]);
        break;
      }
      case 8: {  // construction from a text, directly or through the factory
        const char* p = pick_text(in, s, storage, text);
        auto made =
            (op & 0x10) != 0 ? BoundedString::create(p) : std::make_unique<BoundedString>(p);
        FUZZ_CHECK(made != nullptr);
        m[i] = assigned(text);
        s[i] = std::move(made);
        break;
      }
      case 9: {  // a fresh empty string
        s[i] = std::make_unique<BoundedString>();
        m[i].clear();
        break;
      }
    }
    for (std::size_t k = 0; k < kStrings; ++k) check(*s[k], m[k]);
  }
  return 0;
}
