// Password scrambling for arbitrary texts, record keys and ScrambleWord
// values. The scrambled bytes match a reference written straight from the
// algorithm (swap five pairs, XOR nine words, rotate), unscrambling gives
// back the plain form, the compares match exactly the texts of the same plain
// form, and nothing outside the password field changes.
//
// Input: registered_at (32 bits), ScrambleWord (16 bits), the byte the rest
// of the record is filled with, then the password, a zero byte, and a second
// candidate text.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "zeph/format_constants.h"
#include "fuzz/fuzz_support.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kBytes = 18;
using Field = std::array<std::uint8_t, 19>;

// The plain form: the text's first 18 bytes up to its zero byte, zero-filled.
Field plain_form(const std::string& text) {
  Field f{};
  const std::size_t n = std::min(std::strlen(text.c_str()), kBytes);
  std::memcpy(f.data(), text.data(), n);
  return f;
}

Field reference_scramble(const Field& plain, std::uint16_t k, std::uint16_t w) {
  Field f = plain;
  const auto c = static_cast<std::uint16_t>(k ^ w);
  for (std::size_t i = 0; i < 5; ++i) std::swap(f[2 * i], f[2 * i + 9]);
  const auto kl = static_cast<std::uint16_t>(k << 1);
  const auto kr = static_cast<std::uint16_t>(k >> 1);
  const std::uint16_t masks[9] = {
      c,
      static_cast<std::uint16_t>(c ^ format::kScrambleK1),
      static_cast<std::uint16_t>(c ^ format::kScrambleK2),
      static_cast<std::uint16_t>(w ^ kl),
      static_cast<std::uint16_t>(c ^ format::kScrambleK3),
      static_cast<std::uint16_t>(c ^ kr),
      static_cast<std::uint16_t>(c ^ kl),
      static_cast<std::uint16_t>(w ^ kr),
      static_cast<std::uint16_t>(w ^ static_cast<std::uint16_t>(~k)),
  };
  for (std::size_t j = 0; j < 9; ++j) {
    f[2 * j] ^= static_cast<std::uint8_t>(masks[j]);
    f[2 * j + 1] ^= static_cast<std::uint8_t>(masks[j] >> 8);
  }
  const std::size_t r = c % kBytes;
  Field rotated = f;
  for (std::size_t i = 0; i < kBytes; ++i) rotated[i] = f[(i + r) % kBytes];
  return rotated;
}

// What a compare must give: 0, or the first differing stored byte minus the
// candidate's scrambled byte.
std::int16_t reference_compare(const std::uint8_t* stored, const Field& scratch) {
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (stored[i] != scratch[i]) return static_cast<std::int16_t>(stored[i] - scratch[i]);
  }
  return 0;
}

// Every byte of the two records equal except the 19 at `offset`.
bool same_outside(const MemberRecord& a, const MemberRecord& b, std::size_t offset) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
  return std::memcmp(pa, pb, offset) == 0 &&
         std::memcmp(pa + offset + 19, pb + offset + 19, sizeof a - offset - 19) == 0;
}

void check_field(MemberRecord record, std::uint8_t (MemberRecord::*field)[19], std::size_t offset,
                 void (*set)(MemberRecord&, const char*), void (*unscramble)(MemberRecord&),
                 std::int16_t (*check)(const MemberRecord&, const char*), std::uint16_t word,
                 const std::string& text, const std::string& other) {
  const std::uint16_t k = static_cast<std::uint16_t>(record.registered_at.get());
  const MemberRecord before = record;
  set(record, text.c_str());
  FUZZ_CHECK(same_outside(before, record, offset));
  const Field expected = reference_scramble(plain_form(text), k, word);
  FUZZ_CHECK(std::memcmp(record.*field, expected.data(), kBytes) == 0);
  FUZZ_CHECK((record.*field)[18] == 0);

  const MemberRecord scrambled = record;
  FUZZ_CHECK(check(record, text.c_str()) == 0);
  const Field other_scrambled = reference_scramble(plain_form(other), k, word);
  const std::int16_t other_result = check(record, other.c_str());
  FUZZ_CHECK(other_result == reference_compare(record.*field, other_scrambled));
  FUZZ_CHECK((other_result == 0) == (plain_form(other) == plain_form(text)));
  FUZZ_CHECK(std::memcmp(&record, &scrambled, sizeof record) == 0);

  unscramble(record);
  FUZZ_CHECK(same_outside(scrambled, record, offset));
  FUZZ_CHECK(std::memcmp(record.*field, plain_form(text).data(), 19) == 0);
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  InputReader in(data, size);
  const std::int32_t registered_at = in.i32();
  ScrambleWord = in.u16();
  const std::uint8_t fill = in.byte();
  const std::string text = in.text_until(0);
  const std::string other = in.rest();

  MemberRecord record;
  std::memset(&record, fill, sizeof record);
  record.registered_at.set(registered_at);
  const auto k = static_cast<std::uint16_t>(registered_at);
  const auto w = ScrambleWord;
  const auto not_w = static_cast<std::uint16_t>(~w);

  check_field(record, &MemberRecord::password, offsetof(MemberRecord, password), set_password,
              unscramble_password, check_password, w, text, other);
  check_field(record, &MemberRecord::second_password, offsetof(MemberRecord, second_password),
              set_second_password, unscramble_second_password, check_second_password, not_w, text,
              other);

  // A scratch field outside the record, with an arbitrary word; the record
  // only supplies the key.
  const std::uint16_t word = static_cast<std::uint16_t>(registered_at >> 16);
  auto scratch = std::make_unique<std::uint8_t[]>(19);
  std::memset(scratch.get(), fill, 19);
  const MemberRecord untouched = record;
  scramble_field(record, PasswordField(scratch.get(), 19), text.c_str(), word);
  const Field expected = reference_scramble(plain_form(text), k, word);
  FUZZ_CHECK(std::memcmp(scratch.get(), expected.data(), 19) == 0);
  unscramble_field(record, PasswordField(scratch.get(), 19), word);
  FUZZ_CHECK(std::memcmp(scratch.get(), plain_form(text).data(), 19) == 0);
  FUZZ_CHECK(std::memcmp(&record, &untouched, sizeof record) == 0);

  scramble_field(record, PasswordField(scratch.get(), 19), nullptr, word);
  FUZZ_CHECK(std::memcmp(scratch.get(), reference_scramble(Field{}, k, word).data(), 19) == 0);

  ScrambleWord = format::kScrambleWord;
  return 0;
}
