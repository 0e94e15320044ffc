/*
 * Pins down how a member record's two password fields are scrambled, unscrambled and compared.
 * Each test builds a record from a chosen 16-bit key, fills a field through the setters or
 * scramble_field, then checks the raw 19 bytes, the text that comes back or the result of a
 * compare. The key and a word are combined as c = key ^ word, and c % 18 gives the rotation of the
 * first 18 bytes. The setters and compares take the word from the global ScrambleWord, so the
 * fixture puts it back after each test, while scramble_field and unscramble_field are given
 * theirs.
 */
#include "zeph/member/scramble.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "testing/scramble_vectors.h"
#include "zeph/format_constants.h"
#include "zeph/text/copy_fixed.h"

namespace zeph {
namespace {

using Field = std::array<std::uint8_t, 19>;

// A record whose scramble key is `k`; the high half of registered_at is noise
// that must not matter.
MemberRecord record_with_key(std::uint16_t k) {
  // The key sits in the low 16 bits: k = 0x1234 stores 0x5A311234, which is still positive as a
  // signed 32-bit value.
  MemberRecord record{};
  record.registered_at.set(static_cast<std::int32_t>(0x5A310000u | k));
  return record;
}

Field plain_form(const char* text) {
  // Left uninitialised, so comparisons with this form hold only if copy_fixed writes all 19 bytes,
  // the zeros after a short text included.
  std::uint8_t field[19];
  copy_fixed(field, text);
  Field out;
  std::memcpy(out.data(), field, out.size());
  return out;
}

Field field_of(const std::uint8_t (&field)[19]) {
  Field out;
  std::memcpy(out.data(), field, out.size());
  return out;
}

Field scrambled(const MemberRecord& record, const char* text, std::uint16_t word) {
  Field field;
  field.fill(0xCC);  // scramble_field must write every byte itself
  scramble_field(record, field, text, word);
  return field;
}

std::string hex(const Field& f) {
  std::string out;
  // Two hex digits, a space and the terminating zero fill the four bytes exactly.
  char byte[4];
  for (std::uint8_t b : f) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    out += byte;
  }
  return out;
}

// The test framework makes a new fixture for each test, so saved_ takes the word before the body
// can change it. TearDown also runs after a failed ASSERT or a skip, so a changed word does not
// reach the next test.
class ScrambleTest : public ::testing::Test {
 protected:
  void TearDown() override { ScrambleWord = saved_; }
  const std::uint16_t saved_ = ScrambleWord;
};

TEST_F(ScrambleTest, UnscrambleGivesBackThePlainForm) {
  const char* texts[] = {"",
                         "a",
                         "secret",
                         "12345678901234567",          // 17 bytes
                         "123456789012345678",         // exactly 18
                         "123456789012345678XYZ",      // cut to 18
                         "12345678901234567\x88\xA2",  // kanji split at byte 18
                         "\xFF\xFE\x80\x01"};
  const std::uint16_t words[] = {format::kScrambleWord, 0x0000, 0xFFFF, 0x1234};
  for (std::uint16_t w : words) {
    // k = w gives c = 0; k = w ^ 36 gives c = 36: both mean no rotation.
    const std::uint16_t keys[] = {w,     static_cast<std::uint16_t>(w ^ 36), 0x0001, 0x8000, 0xFFFF,
                                  0x7A3D};
    // The other four keys do rotate for most words: with w = 0, the keys 0x0001, 0x8000, 0xFFFF
    // and 0x7A3D give rotations by 1, 8, 15 and 9.
    for (std::uint16_t k : keys) {
      const MemberRecord record = record_with_key(k);
      for (const char* text : texts) {
        SCOPED_TRACE(::testing::Message() << "w=" << w << " k=" << k << " text=" << text);
        Field field = scrambled(record, text, w);
        // Byte 18 stays zero in the scrambled form too: only the 18 bytes before it are masked and
        // rotated.
        EXPECT_EQ(field[18], 0);
        unscramble_field(record, field, w);
        EXPECT_EQ(hex(field), hex(plain_form(text)));
      }
    }
  }
}

TEST_F(ScrambleTest, StoredBytesFollowTheFileFormat) {
  // The stored bytes are shared with every other program on ID.DAT, so they
  // are pinned here for the default build constants.
  if (format::kSiteFormat) {
    GTEST_SKIP() << "built with a site's own file-format constants (ZEPH_SITE_FORMAT): the "
                    "vectors hold for the default scrambling constants only";
  }
  // With a zero word c is the key itself, so c.k alone selects the mask and rotation behind each
  // stored vector.
  ScrambleWord = 0x0000;
  for (const auto& c : zeph::testing::kScrambleVectors) {
    MemberRecord record = record_with_key(c.k);
    set_password(record, c.text);
    EXPECT_EQ(hex(field_of(record.password)), hex(c.stored)) << "k=" << c.k;
  }
}

// The second field uses the complement of ScrambleWord, so its c is the 16-bit complement of the
// first one's. The rotations differ as well: c = 0x0011 rotates the first field by 17, and its
// complement 0xFFEE, 65518, rotates the second by 16. The bytes can therefore be compared only
// after each field's own rotation is undone.
TEST_F(ScrambleTest, PasswordFieldsAreMaskedWithComplementaryValues) {
  const char* text = "pass\x83\x8F";
  for (std::uint16_t k : {0x0000, 0x0011, 0x4242, 0xFFFF}) {
    MemberRecord record = record_with_key(k);
    set_password(record, text);
    set_second_password(record, text);
    // Undo only the rotation of each field.
    const Field first = field_of(record.password);
    const Field second = field_of(record.second_password);
    const std::size_t r1 = static_cast<std::uint16_t>(k ^ ScrambleWord) % 18;
    // The ~ works on a promoted int and gives a negative value. The cast back to 16 bits has to
    // come before % 18, or the remainder could be negative and turn into a huge index.
    const std::size_t r2 = static_cast<std::uint16_t>(k ^ ~ScrambleWord) % 18;
    for (std::size_t i = 0; i < 18; ++i) {
      // Plain byte i is stored r places earlier, wrapping at 18: with r = 5, byte 2 is at (2 + 18
      // - 5) % 18 = 15. Adding 18 first keeps the unsigned subtraction from going below zero.
      EXPECT_EQ(first[(i + 18 - r1) % 18], static_cast<std::uint8_t>(~second[(i + 18 - r2) % 18]))
          << "k=" << k << " byte " << i;
    }
    EXPECT_EQ(record.password[18], 0);
    EXPECT_EQ(record.second_password[18], 0);
    unscramble_password(record);
    unscramble_second_password(record);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.password), text);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.second_password), text);
  }
}

TEST_F(ScrambleTest, ChangedKeyOrWordDoesNotUnscrambleTheText) {
  const char* text = "opensesame";
  MemberRecord record = record_with_key(0x1234);
  set_password(record, text);
  MemberRecord other_key = record;
  // Adding 1 turns the low half 0x1234 into 0x1235 without a carry, so the key changes and the
  // high half does not.
  other_key.registered_at.set(other_key.registered_at.get() + 1);
  unscramble_password(other_key);
  EXPECT_NE(hex(field_of(other_key.password)), hex(plain_form(text)));

  MemberRecord other_word = record;
  ScrambleWord = static_cast<std::uint16_t>(ScrambleWord ^ 0x0101);
  unscramble_password(other_word);
  EXPECT_NE(hex(field_of(other_word.password)), hex(plain_form(text)));

  // Only the low 16 bits of registered_at are key: the high half may change.
  ScrambleWord = saved_;
  MemberRecord high_changed = record;
  // The mask spares the low 16 bits and the sign bit: 0x5A311234 becomes 0x25CE1234, with the key
  // still 0x1234.
  high_changed.registered_at.set(record.registered_at.get() ^ 0x7FFF0000);
  unscramble_password(high_changed);
  EXPECT_STREQ(reinterpret_cast<const char*>(high_changed.password), text);
}

TEST_F(ScrambleTest, CompareCutsAt18BytesAndReportsTheFirstDifference) {
  struct Case {
    const char* stored;
    const char* candidate;
    bool match;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrXYZ", "abcdefghijklmnopqr", true},
      {"abcdefghijklmnopqrXYZ", "abcdefghijklmnopqrOTHER", true},
      {"abcdefghijklmnopqr", "abcdefghijklmnopq", false},
      {"secret", "secret", true},
      {"secret", "Secret", false},
      {"secret", "secret!", false},
      {"secret", "", false},
      {"", "", true},
      {"", "a", false},
      {"", nullptr, true},
  };
  for (std::uint16_t k : {0x0000, 0x9C3F}) {
    MemberRecord record = record_with_key(k);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.stored << " / " << (c.candidate ? c.candidate : "-"));
      set_password(record, c.stored);
      set_second_password(record, c.stored);
      const MemberRecord before = record;

      // The expected result comes from scrambling the candidate with the record's own key and
      // word. A null candidate has to scramble like an empty text, as the last case matches it
      // with "".
      const Field candidate = scrambled(record, c.candidate, ScrambleWord);
      int expected = 0;
      for (std::size_t i = 0; i < 18 && expected == 0; ++i) {
        // Both bytes are promoted to int, so the difference is signed and within -255 to 255,
        // which fits the 16-bit result. It orders the scrambled bytes, not the plain texts.
        expected = record.password[i] - candidate[i];
      }
      const std::int16_t result = check_password(record, c.candidate);
      EXPECT_EQ(result, expected);
      EXPECT_EQ(result == 0, c.match);
      EXPECT_EQ(check_second_password(record, c.candidate) == 0, c.match);
      EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
    // One byte changed, at each of the 18 places: the rotation carries some
    // of them to the last byte compared.
    set_password(record, "abcdefghijklmnopqr");
    set_second_password(record, "abcdefghijklmnopqr");
    for (std::size_t at = 0; at < 18; ++at) {
      std::string candidate = "abcdefghijklmnopqr";
      candidate[at] = 'Z';
      EXPECT_NE(check_password(record, candidate.c_str()), 0) << k << " " << at;
      EXPECT_NE(check_second_password(record, candidate.c_str()), 0) << k << " " << at;
    }
  }
}

TEST_F(ScrambleTest, CompareNoticesADifferenceAtEveryByteUnderEveryRotation) {
  const char* stored = "ABCDEFGHIJKLMNOPQR";  // all 18 bytes in use
  for (std::uint16_t r = 0; r < 18; ++r) {
    // c = k ^ ScrambleWord = r: the field is rotated by r.
    MemberRecord record = record_with_key(static_cast<std::uint16_t>(ScrambleWord ^ r));
    set_password(record, stored);
    ASSERT_EQ(check_password(record, stored), 0) << "rotation " << r;
    for (std::size_t at = 0; at < 18; ++at) {
      SCOPED_TRACE(::testing::Message() << "rotation " << r << " byte " << at);
      std::string changed = stored;
      // Flipping 0x20 turns a capital into its small letter, 'A' 0x41 into 'a' 0x61, so exactly
      // one byte differs and the length stays 18.
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      // The cut text differs from `at` to the end, and rotation decides which difference comes
      // first. With r = 5 and at = 3, plain byte 5 is stored at place 0, so it is reported ahead
      // of byte 3.
      const std::string cut(stored, at);  // its plain form has a zero byte at `at`
      for (const std::string& candidate : {changed, cut}) {
        const Field scrambled_candidate = scrambled(record, candidate.c_str(), ScrambleWord);
        int expected = 0;
        for (std::size_t i = 0; i < 18 && expected == 0; ++i) {
          expected = record.password[i] - scrambled_candidate[i];
        }
        // Without this, a candidate that scrambled to the same bytes would pass the next check as
        // 0 == 0.
        EXPECT_NE(expected, 0);
        EXPECT_EQ(check_password(record, candidate.c_str()), expected) << candidate;
      }
    }
  }
}

TEST_F(ScrambleTest, EachCompareUsesItsOwnField) {
  MemberRecord record = record_with_key(0x0777);
  set_password(record, "first");
  set_second_password(record, "second");
  EXPECT_EQ(check_password(record, "first"), 0);
  EXPECT_NE(check_password(record, "second"), 0);
  EXPECT_EQ(check_second_password(record, "second"), 0);
  EXPECT_NE(check_second_password(record, "first"), 0);
}

TEST_F(ScrambleTest, ScratchFieldOutsideTheRecordTakesOnlyTheKey) {
  MemberRecord record = record_with_key(0x2468);
  const MemberRecord before = record;
  // Five bytes follow the 19 of the field, so a write past its end would land on the 0xEE filler.
  std::array<std::uint8_t, 24> scratch;
  scratch.fill(0xEE);
  scramble_field(record, std::span(scratch).first<19>(), "outside", ScrambleWord);
  EXPECT_EQ(scratch[18], 0);
  EXPECT_EQ(scratch[19], 0xEE);  // nothing beyond the field
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // Must follow the comparison with `before`, since it changes the record. The same text, key and
  // word through the setter have to give the same 19 bytes as the scratch field.
  set_password(record, "outside");
  EXPECT_EQ(std::memcmp(record.password, scratch.data(), 19), 0);
}

}  // namespace
}  // namespace zeph
