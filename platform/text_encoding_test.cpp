#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::platform {
namespace {

TEST(ShiftJisToUtf8, ConvertsTheCp932RepertoireAndEscapesWhatDoesNotConvert) {
  const struct {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"abc", "abc"},
      {"\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0"},  // kanji
      {"\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},          // half-width katakana
      {"\x87\x40\x87\x55", "\xE2\x91\xA0\xE2\x85\xA1"},  // NEC row: circled 1, Roman 2
      {"ab\x8E", "ab\\x8E"},                             // lead byte at the end
      {"\x80x\xFD\x82\xA0", "\\x80x\\xFD\xE3\x81\x82"},  // bad bytes, then on
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_jis_to_utf8(c.sjis), c.utf8) << c.sjis;
}

TEST(ShiftJisToUtf8, LongTextsConvertWhole) {
  std::string sjis, utf8;
  for (int i = 0; i < 500; ++i) {
    sjis += "\x82\xA0";
    utf8 += "\xE3\x81\x82";
  }
  EXPECT_EQ(shift_jis_to_utf8(sjis + "\xFF"), utf8 + "\\xFF");
}

}  // namespace
}  // namespace zeph::platform
