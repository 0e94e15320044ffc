/*
 * Checks the conversion against a second model of it that knows only byte offsets. A source image
 * becomes a record, is converted into a destination of known content, and the result is compared
 * byte for byte with the image the offset table predicts, so a swapped field or a stray write
 * shows. Further cases look at texts that end early, at numeric values and at what a reset member
 * keeps.
 */
#include "zeph/member/legacy_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace zeph {
namespace {

using LegacyImage = std::array<std::uint8_t, sizeof(LegacyMemberRecord)>;
using RecordImage = std::array<std::uint8_t, sizeof(MemberRecord)>;

LegacyMemberRecord legacy_from(const LegacyImage& image) {
  LegacyMemberRecord r;
  std::memcpy(&r, image.data(), sizeof r);
  return r;
}

MemberRecord record_from(const RecordImage& image) {
  MemberRecord r;
  std::memcpy(&r, image.data(), sizeof r);
  return r;
}

RecordImage image_of(const MemberRecord& r) {
  RecordImage image;
  std::memcpy(image.data(), &r, sizeof r);
  return image;
}

// Where each text field of the older layout goes, by offsets in the images.
struct TextMove {
  std::size_t from;
  std::size_t to;
  // Text bytes without the closing zero, so a field takes width + 1: the first source text fills
  // bytes 1-19 and the next starts at 20.
  std::size_t width;
};
constexpr TextMove kTextMoves[] = {
    {1, 4, 18},    {20, 23, 18},   {39, 77, 18},   {58, 96, 18},
    {77, 115, 64}, {142, 180, 18}, {161, 199, 64}, {226, 264, 10},
};

// The destination image the conversion must give, built from the offsets
// alone: text fields cut to W bytes and zero-filled through position W, the
// stamp and the word table moved byte for byte, every other byte kept.
RecordImage expected_image(const LegacyImage& source, RecordImage dest) {
  for (const TextMove& m : kTextMoves) {
    std::size_t i = 0;
    for (; i < m.width && source[m.from + i] != 0; ++i) dest[m.to + i] = source[m.from + i];
    // Runs through position W itself: "abc" as the handle leaves i at 3 and zeroes destination
    // bytes 7-22, so no old content stays behind the text.
    for (; i <= m.width; ++i) dest[m.to + i] = 0;
  }
  std::memcpy(&dest[275], &source[237], 4);
  std::memcpy(&dest[289], &source[241], 512);
  return dest;
}

LegacyImage patterned_source() {
  LegacyImage source;
  // Values run from 0x21 to 0x7A and repeat after 90 bytes, more than the longest text, so a copy
  // from a slightly shifted offset gives other bytes.
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(0x21 + i % 90);
  return source;  // no zero byte anywhere: every text runs through position W
}

TEST(ConvertLegacyRecord, MovesExactlyTheListedFields) {
  struct Case {
    const char* what;
    LegacyImage source;
    std::uint8_t fill;
  } cases[] = {
      {"texts without zero bytes", patterned_source(), 0xEE},
      {"all zero", LegacyImage{}, 0xEE},
      {"all 0xFF over zeros",
       [] {
         LegacyImage s;
         s.fill(0xFF);
         return s;
       }(),
       0x00},
  };
  for (const Case& c : cases) {
    RecordImage before;
    // The 0xEE fill occurs in neither the pattern nor the zero source, so a byte wrongly left or
    // wrongly written stands out.
    before.fill(c.fill);
    MemberRecord dest = record_from(before);
    convert_legacy_record(dest, legacy_from(c.source));
    EXPECT_EQ(image_of(dest), expected_image(c.source, before)) << c.what;
  }
}

TEST(ConvertLegacyRecord, ShortTextsAreZeroFilledBehind) {
  LegacyImage image = patterned_source();
  std::memcpy(&image[1], "abc\0junk", 8);   // handle
  std::memcpy(&image[20], "pa\0ss", 5);     // password cut at its zero byte
  std::memcpy(&image[77], "\0address", 8);  // empty address
  const LegacyMemberRecord source = legacy_from(image);
  RecordImage before;
  before.fill(0xEE);
  MemberRecord dest = record_from(before);
  convert_legacy_record(dest, source);
  EXPECT_EQ(std::string(dest.handle, sizeof dest.handle),
            std::string("abc") + std::string(16, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.password), sizeof dest.password),
            std::string("pa") + std::string(17, '\0'));
  EXPECT_EQ(std::string(dest.address, sizeof dest.address), std::string(65, '\0'));
  EXPECT_EQ(image_of(dest), expected_image(image, before));
}

TEST(ConvertLegacyRecord, NumbersArriveBitForBit) {
  LegacyMemberRecord source{};
  source.registered_at.set(-123456789);
  // Runs from 0xFFFF over 0xFEFE at 1 down to 0 at 255; no two entries are equal, so a misplaced
  // one shows.
  for (int i = 0; i < 256; ++i)
    source.word_table[i].set(static_cast<std::uint16_t>(0xFFFF - i * 257));
  MemberRecord dest{};
  convert_legacy_record(dest, source);
  EXPECT_EQ(dest.registered_at.get(), -123456789);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dest.word_table[i].get(), 0xFFFF - i * 257) << i;
}

TEST(ConvertLegacyRecord, IntoAFreshlyResetMemberKeepsTheResetFields) {
  Member member;
  reset(member, nullptr);
  const std::int32_t last_access = member.record.last_access_at.get();
  const std::int32_t aux = member.record.aux_stamp.get();
  LegacyImage image = patterned_source();
  // Bytes 237-240 hold the registration stamp, lowest byte first, so it must read 1 afterwards.
  image[237] = 0x01;
  image[238] = image[239] = image[240] = 0x00;
  convert_legacy_record(member.record, legacy_from(image));
  // While the number is negative write_record refuses the record; append_record assigns a real
  // one.
  EXPECT_EQ(member.record.record_no.get(), -2);
  EXPECT_EQ(member.record.level.get(), 1);
  EXPECT_EQ(member.record.encoded, 0);
  EXPECT_EQ(member.record.last_access_at.get(), last_access);
  EXPECT_EQ(member.record.aux_stamp.get(), aux);
  EXPECT_EQ(member.record.registered_at.get(), 1);
  EXPECT_EQ(member.record.extra_stamp.get(), 0);
}

}  // namespace
}  // namespace zeph
