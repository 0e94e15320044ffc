#include "zeph/text/copy_fixed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/bytes.h"

namespace zeph {
namespace {

using zeph::testing::bytes_of;

TEST(CopyFixed, CutsZeroFillsAndAlwaysTerminates) {
  struct Case {
    const char* text;
    std::string expected;  // all 19 bytes of a width-18 field
  };
  const Case cases[] = {
      {"", std::string(19, '\0')},
      {"abc", std::string("abc") + std::string(16, '\0')},
      {"ABCDEFGHIJKLMNOPQR", std::string("ABCDEFGHIJKLMNOPQR") + '\0'},
      {"ABCDEFGHIJKLMNOPQRST", std::string("ABCDEFGHIJKLMNOPQR") + '\0'},
      {nullptr, std::string(19, '\0')},
  };
  for (const auto& c : cases) {
    char field[19];
    std::memset(field, 'x', sizeof field);  // nothing of an earlier text survives
    copy_fixed(field, c.text);
    EXPECT_EQ(bytes_of(field), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(CopyFixed, SplitsDoubleByteCharacterAtTheWidth) {
  // Eight single bytes, then the kanji 0x88 0xA2: width 9 keeps only its lead byte.
  char field[10];
  copy_fixed(field, "12345678\x88\xA2");
  EXPECT_EQ(bytes_of(field), std::string("12345678\x88", 9) + '\0');
}

TEST(CopyFixed, NeverReadsPastTheWidthOfTheSource) {
  // A source without any zero byte: only its first W bytes may be read.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  char field[4];
  copy_fixed(field, unterminated);
  EXPECT_EQ(bytes_of(field), std::string("abc\0", 4));
}

TEST(CopyFixed, WorksOnUnsignedByteFields) {
  unsigned char field[5];
  copy_fixed(field, "\xFF\x01xyz");
  const unsigned char expected[5] = {0xFF, 0x01, 'x', 'y', 0};
  EXPECT_EQ(std::memcmp(field, expected, 5), 0);
  char back[5];
  copy_fixed(back, field);  // from an unsigned source field of the same width
  EXPECT_EQ(std::memcmp(back, expected, 5), 0);
}

}  // namespace
}  // namespace zeph
