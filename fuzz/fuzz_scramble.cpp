// Password scrambling for arbitrary texts, record keys and ScrambleWord
// values, checked by properties of the algorithm, by a model written from its
// rules (fuzz/scramble_model.h, which works out each stored byte on its own)
// and by known answers:
// - both fields, for any key and word, hold exactly the model's bytes;
// - a round trip: unscrambling gives back the plain form (the text's first 18
//   bytes, zero-filled), byte 18 stays zero, and nothing outside the field
//   changes; the high half of registered_at plays no part;
// - the bytes are only moved and masked: scrambled(p) XOR scrambled(empty)
//   is p with its five pairs swapped (byte 2i with byte 2i + 9) and rotated
//   toward the start by (k XOR w) mod 18, whatever the masks are;
// - the two password fields use complementary words, so before the rotation
//   each byte of the one is the complement of the same byte of the other;
// - the compares give 0 exactly for a candidate of the same plain form, and
//   otherwise the first differing stored byte minus the candidate's;
// - for the keys of the pinned vectors of the default file format (those of
//   testing/scramble_vectors.h, keys across the 16-bit range with the word
//   0), every text gives exactly the pinned masks over its moved bytes; the
//   model gives every pinned vector.
//
// Input: registered_at (32 bits), ScrambleWord (16 bits), a selector byte
// (bit 0: use the key and word of a pinned vector, the other bits choosing
// which), the
// byte the rest of the record is filled with, then the password, a zero
// byte, and a second candidate text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/scramble_model.h"
#include "testing/scramble_vectors.h"
#include "zeph/format_constants.h"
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

std::size_t rotation(std::uint16_t k, std::uint16_t w) {
  return static_cast<std::uint16_t>(k ^ w) % kBytes;
}

// Where the bytes of a plain form end up: the five pairs swapped, then the
// whole rotated toward the start by `r` places.
Field moved(const Field& plain, std::size_t r) {
  Field swapped = plain;
  for (std::size_t i = 0; i < 5; ++i) std::swap(swapped[2 * i], swapped[2 * i + 9]);
  Field out = swapped;
  for (std::size_t i = 0; i < kBytes; ++i) out[i] = swapped[(i + r) % kBytes];
  return out;
}

// Rotates a scrambled field back, so it can be compared byte by byte before
// its rotation.
Field unrotated(const Field& f, std::size_t r) {
  Field out = f;
  for (std::size_t i = 0; i < kBytes; ++i) out[(i + r) % kBytes] = f[i];
  return out;
}

Field xor_of(const Field& a, const Field& b) {
  Field out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

using zeph::testing::kScrambleVectors;
using zeph::testing::ScrambleVector;

// The masks of a vector's key, as they lie after the rotation: the pinned
// bytes with the vector's own moved text taken out.
Field pinned_masks(const ScrambleVector& v) {
  return xor_of(v.stored, moved(plain_form(v.text), rotation(v.k, 0)));
}

Field field_of(const std::uint8_t (&field)[19]) {
  Field out;
  std::memcpy(out.data(), field, out.size());
  return out;
}

// Every byte of the two records equal except the 19 at `offset`.
bool same_outside(const MemberRecord& a, const MemberRecord& b, std::size_t offset) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
  return std::memcmp(pa, pb, offset) == 0 &&
         std::memcmp(pa + offset + 19, pb + offset + 19, sizeof a - offset - 19) == 0;
}

// The field scrambled from `text` into a scratch area outside the record.
Field scrambled(const MemberRecord& record, const std::string& text, std::uint16_t word,
                std::uint8_t fill) {
  Field scratch;
  scratch.fill(fill);
  scramble_field(record, PasswordField(scratch.data(), 19), text.c_str(), word);
  return scratch;
}

struct Case {
  std::uint16_t k;
  std::uint16_t w;  // the word of the field under test
  const std::string& text;
  const std::string& other;
};

void check_field(MemberRecord record, std::uint8_t (MemberRecord::*field)[19], std::size_t offset,
                 void (*set)(MemberRecord&, const char*), void (*unscramble)(MemberRecord&),
                 std::int16_t (*check)(const MemberRecord&, const char*), const Case& c) {
  const MemberRecord before = record;
  set(record, c.text.c_str());
  FUZZ_CHECK(same_outside(before, record, offset));
  FUZZ_CHECK((record.*field)[18] == 0);
  const Field stored = field_of(record.*field);
  const ScrambleModel model{c.k, c.w};
  FUZZ_CHECK(stored == model.scramble(scramble_plain_form(c.text.c_str())));

  // Only moved and masked: the masks are what the empty text gives.
  const std::size_t r = rotation(c.k, c.w);
  const Field empty = scrambled(record, "", c.w, 0x00);
  FUZZ_CHECK(xor_of(stored, empty) == moved(plain_form(c.text), r));

  // The compares.
  const MemberRecord kept = record;
  FUZZ_CHECK(check(record, c.text.c_str()) == 0);
  const std::int16_t result = check(record, c.other.c_str());
  FUZZ_CHECK((result == 0) == (plain_form(c.other) == plain_form(c.text)));
  if (result != 0) {
    const Field candidate = scrambled(record, c.other, c.w, 0xA5);
    std::size_t i = 0;
    while (stored[i] == candidate[i]) ++i;
    FUZZ_CHECK(i < kBytes);
    FUZZ_CHECK(result == stored[i] - candidate[i]);
  }
  FUZZ_CHECK(std::memcmp(&record, &kept, sizeof record) == 0);

  // The round trip.
  unscramble(record);
  FUZZ_CHECK(same_outside(kept, record, offset));
  FUZZ_CHECK(field_of(record.*field) == plain_form(c.text));
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  InputReader in(data, size);
  std::int32_t registered_at = in.i32();
  ScrambleWord = in.u16();
  const std::uint8_t selector = in.byte();
  const std::uint8_t fill = in.byte();
  const std::string text = in.text_until(0);
  const std::string other = in.rest();

  static const bool vectors_modelled = [] {
    for (const ScrambleVector& v : kScrambleVectors) {
      const ScrambleModel model{v.k, 0};
      FUZZ_CHECK(format::kSiteFormat || model.scramble(scramble_plain_form(v.text)) == v.stored);
    }
    return true;
  }();
  FUZZ_CHECK(vectors_modelled);
  const ScrambleVector& vector = kScrambleVectors[(selector >> 1) % std::size(kScrambleVectors)];
  const bool pinned = (selector & 1) != 0 && !format::kSiteFormat;
  if (pinned) {
    registered_at = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(registered_at) & 0xFFFF0000u) | vector.k);
    ScrambleWord = 0;
  }

  MemberRecord record;
  std::memset(&record, fill, sizeof record);
  record.registered_at.set(registered_at);
  const auto k = static_cast<std::uint16_t>(registered_at);
  const auto w = ScrambleWord;
  const auto not_w = static_cast<std::uint16_t>(~w);

  check_field(record, &MemberRecord::password, offsetof(MemberRecord, password), set_password,
              unscramble_password, check_password, {k, w, text, other});
  check_field(record, &MemberRecord::second_password, offsetof(MemberRecord, second_password),
              set_second_password, unscramble_second_password, check_second_password,
              {k, not_w, text, other});

  // The two fields use complementary words: before the rotation, every byte
  // of the one is the complement of the other's.
  MemberRecord both = record;
  set_password(both, text.c_str());
  set_second_password(both, text.c_str());
  const Field first = unrotated(field_of(both.password), rotation(k, w));
  const Field second = unrotated(field_of(both.second_password), rotation(k, not_w));
  for (std::size_t i = 0; i < kBytes; ++i) FUZZ_CHECK((first[i] ^ second[i]) == 0xFF);

  // The high half of registered_at plays no part.
  MemberRecord other_half = both;
  other_half.registered_at.set(registered_at ^ static_cast<std::int32_t>(0x7FFF0000));
  set_password(other_half, text.c_str());
  FUZZ_CHECK(field_of(other_half.password) == field_of(both.password));

  // A scratch field outside the record, with an arbitrary word: the record
  // only supplies the key, and is not changed.
  const auto word = static_cast<std::uint16_t>(static_cast<std::uint32_t>(registered_at) >> 16);
  const MemberRecord untouched = record;
  Field scratch = scrambled(record, text, word, fill);
  FUZZ_CHECK(scratch[18] == 0);
  Field garbage = scratch;
  for (std::size_t i = 0; i < kBytes; ++i) garbage[i] ^= static_cast<std::uint8_t>(fill + 31 * i);
  unscramble_field(record, PasswordField(scratch.data(), 19), word);
  FUZZ_CHECK(scratch == plain_form(text));
  // Any stored bytes, not only those of a scrambled text, unscramble as the
  // model says.
  const ScrambleModel model{k, word};
  const Field modelled = model.unscramble(garbage);
  unscramble_field(record, PasswordField(garbage.data(), 19), word);
  FUZZ_CHECK(garbage == modelled);
  FUZZ_CHECK(std::memcmp(&record, &untouched, sizeof record) == 0);
  FUZZ_CHECK(scrambled(record, text, word, 0x00) == scrambled(record, text, word, 0xFF));
  Field null_text;
  null_text.fill(fill);
  scramble_field(record, PasswordField(null_text.data(), 19), nullptr, word);
  FUZZ_CHECK(null_text == scrambled(record, "", word, 0x00));

  // Known answers: with a pinned key, the pinned masks over the moved text.
  if (pinned) {
    const Field expected = xor_of(pinned_masks(vector), moved(plain_form(text), rotation(k, 0)));
    FUZZ_CHECK(field_of(both.password) == expected);
  }

  ScrambleWord = format::kScrambleWord;
  return 0;
}
