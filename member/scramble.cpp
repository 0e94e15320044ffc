#include "zeph/member/scramble.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zeph/format_constants.h"
#include "zeph/text/copy_fixed.h"

namespace zeph {

// A writable global read at each call: a password set under one value can't be checked or
// unscrambled under another.
std::uint16_t ScrambleWord = format::kScrambleWord;

namespace {

// The last byte of the 19-byte field takes no part and keeps the zero that ends the text.
constexpr std::size_t kScrambledBytes = 18;
constexpr std::size_t kWords = kScrambledBytes / 2;

using Bytes = std::array<std::uint8_t, kScrambledBytes>;

// A registered_at of 0x5A317A3D gives 0x7A3D; the upper half has no influence.
std::uint16_t record_key(const MemberRecord& record) {
  return static_cast<std::uint16_t>(record.registered_at.bytes[0] |
                                    (record.registered_at.bytes[1] << 8));
}

// The operand is widened to int before the complement, so the cast cuts it back to 16 bits.
std::uint16_t complement(std::uint16_t word) {
  return static_cast<std::uint16_t>(~word);
}

// The key material of one record and word.
struct Key {
  Key(const MemberRecord& record, std::uint16_t w) : k(record_key(record)), w(w) {}

  std::uint16_t combined() const { return static_cast<std::uint16_t>(k ^ w); }
  // A combined value of 5 rotates by 5, while 0, 18 and 36 leave the bytes where they are.
  std::size_t rotation() const { return combined() % kScrambledBytes; }

  // The XOR masks of the nine field words, W0 first.
  std::array<std::uint16_t, kWords> masks() const {
    const std::uint16_t c = combined();
    // The cast drops the bit shifted out: 0x8000 becomes 0.
    const auto k_left = static_cast<std::uint16_t>(k << 1);
    const auto k_right = static_cast<std::uint16_t>(k >> 1);
    return {c,
            static_cast<std::uint16_t>(c ^ format::kScrambleK1),
            static_cast<std::uint16_t>(c ^ format::kScrambleK2),
            static_cast<std::uint16_t>(w ^ k_left),
            static_cast<std::uint16_t>(c ^ format::kScrambleK3),
            static_cast<std::uint16_t>(c ^ k_right),
            static_cast<std::uint16_t>(c ^ k_left),
            static_cast<std::uint16_t>(w ^ k_right),
            static_cast<std::uint16_t>(w ^ complement(k))};
  }

  std::uint16_t k;
  std::uint16_t w;
};

// Swaps each even byte 2i (i = 0..4) with byte 2i + 9; its own inverse.
void swap_pairs(PasswordField field) {
  // The pairs are 0-9, 2-11, 4-13, 6-15 and 8-17; no byte belongs to two of them.
  for (std::size_t i = 0; i < 5; ++i) std::swap(field[2 * i], field[2 * i + 9]);
}

// XORs each little-endian field word with its mask; its own inverse.
void mask_words(PasswordField field, const Key& key) {
  const auto masks = key.masks();
  for (std::size_t j = 0; j < kWords; ++j) {
    // Even bytes take the low half of the mask, whatever the machine's own byte order.
    field[2 * j] ^= static_cast<std::uint8_t>(masks[j] & 0xFF);
    field[2 * j + 1] ^= static_cast<std::uint8_t>(masks[j] >> 8);
  }
}

// Byte 0 moves to byte r (below 18).
void rotate_away_from_start(PasswordField field, std::size_t r) {
  Bytes temp;
  std::copy_n(field.begin(), kScrambledBytes, temp.begin());
  // For r = 5 the copy starts at byte 13, so byte 0 lands at place 5; the modulo maps r = 0 to a
  // start at byte 0.
  std::rotate_copy(temp.begin(), temp.begin() + (kScrambledBytes - r) % kScrambledBytes, temp.end(),
                   field.begin());
}

// Zero means a match. Otherwise the result is the difference of the first unequal scrambled bytes,
// so its sign says nothing about the order of the plain texts.
std::int16_t compare_with_stored(const MemberRecord& record,
                                 const std::uint8_t (&stored)[kPasswordFieldBytes],
                                 const char* candidate, std::uint16_t word) {
  std::array<std::uint8_t, 20> scratch{};
  scramble_field(record, std::span(scratch).first<kPasswordFieldBytes>(), candidate, word);
  for (std::size_t i = 0; i < kScrambledBytes; ++i) {
    if (stored[i] != scratch[i]) return static_cast<std::int16_t>(stored[i] - scratch[i]);
  }
  return 0;
}

}  // namespace

void scramble_field(const MemberRecord& record, PasswordField field, const char* text,
                    std::uint16_t word) {
  // Through a local copy, so a text that lies inside the field stays intact.
  std::uint8_t plain[kPasswordFieldBytes];
  copy_fixed(plain, text);
  const Key key(record, word);
  swap_pairs(plain);
  mask_words(plain, key);
  // The rotation as one copy of a fixed size: the scrambled bytes twice
  // over, read from byte r on (a converter scrambles every member's
  // password, and a rotation by a count known only here costs a loop).
  std::uint8_t twice[2 * kScrambledBytes];
  std::memcpy(twice, plain, kScrambledBytes);
  std::memcpy(twice + kScrambledBytes, plain, kScrambledBytes);
  std::memcpy(field.data(), twice + key.rotation(), kScrambledBytes);
  field[kScrambledBytes] = plain[kScrambledBytes];
}

// Undoes the steps in reverse order: the masks belong to positions before the rotation, so the
// rotation has to be undone first.
void unscramble_field(const MemberRecord& record, PasswordField field, std::uint16_t word) {
  const Key key(record, word);
  rotate_away_from_start(field, key.rotation());
  mask_words(field, key);
  swap_pairs(field);
}

void set_password(MemberRecord& record, const char* text) {
  scramble_field(record, record.password, text, ScrambleWord);
}

void set_second_password(MemberRecord& record, const char* text) {
  // Each mask contains the word exactly once, so complementing it flips every mask bit and the
  // same text is stored differently in the two fields.
  scramble_field(record, record.second_password, text, complement(ScrambleWord));
}

void unscramble_password(MemberRecord& record) {
  unscramble_field(record, record.password, ScrambleWord);
}

void unscramble_second_password(MemberRecord& record) {
  unscramble_field(record, record.second_password, complement(ScrambleWord));
}

std::int16_t check_password(const MemberRecord& record, const char* candidate) {
  return compare_with_stored(record, record.password, candidate, ScrambleWord);
}

std::int16_t check_second_password(const MemberRecord& record, const char* candidate) {
  return compare_with_stored(record, record.second_password, candidate, complement(ScrambleWord));
}

}  // namespace zeph
