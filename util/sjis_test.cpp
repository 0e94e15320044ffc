#include "zeph/util/sjis.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testing/iconv.h"

namespace zeph {
namespace {

// Converts with iconv(3); "" when the conversion fails.
std::string convert(const char* to, const char* from, const std::string& in) {
  // The argument order turns round here: this helper takes the target encoding first,
  // convert_encoding takes the source first.
  return zeph::testing::convert_encoding(in, from, to).value_or("");
}

std::string to_sjis(const std::string& utf8) {
  return convert("SHIFT_JIS", "UTF-8", utf8);
}
std::string to_utf8(const std::string& sjis) {
  return convert("UTF-8", "SHIFT_JIS", sjis);
}

// The code of the one double-byte character that `utf8` is in Shift-JIS.
std::uint16_t full_code(const std::string& utf8) {
  const std::string s = to_sjis(utf8);
  // An EXPECT does not leave the function, so the next line returns before s[1] is read from an
  // empty string. A character that iconv cannot convert arrives here as "" and is reported with
  // its UTF-8 text.
  EXPECT_EQ(s.size(), 2u) << utf8;
  if (s.size() != 2) return 0;
  // The lead byte becomes the high half: "０" is 82 4F and gives 0x824F. Both bytes go through
  // unsigned char, because where char is signed a trail byte such as 9F would extend its sign over
  // the lead byte.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[0]) << 8 |
                                    static_cast<unsigned char>(s[1]));
}

// The single Shift-JIS byte of a half-width `utf8` character.
std::uint16_t half_code(const std::string& utf8) {
  const std::string s = to_sjis(utf8);
  EXPECT_EQ(s.size(), 1u) << utf8;
  // 0xFFFF is no single byte, so a failed conversion also fails the comparison in the caller.
  return s.size() == 1 ? static_cast<unsigned char>(s[0]) : 0xFFFF;
}

// Splits a UTF-8 text of three-byte characters into pairs (full, half).
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& utf8) {
  std::vector<std::pair<std::string, std::string>> out;
  // Each pair takes six bytes, three for the full-width character and three for the half-width
  // one. One character of any other length in the literal would shift all pairs behind it.
  for (std::size_t i = 0; i + 6 <= utf8.size(); i += 6)
    out.emplace_back(utf8.substr(i, 3), utf8.substr(i + 3, 3));
  return out;
}

std::string sjis_bytes(std::uint16_t code) {
  // The high byte comes first, the reverse of full_code. Only double-byte codes make sense here,
  // since 0x0041 would start with a zero byte.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::uint32_t code_point(const std::string& utf8) {  // of one three-byte character
  // A failed conversion arrives as "" and yields 0, which no expected kana code point equals.
  if (utf8.size() != 3) return 0;
  const auto b = [&](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i]));
  };
  // Takes 4, 6 and 6 payload bits from the three bytes: ぁ is E3 81 81, giving 3 << 12 | 1 << 6 | 1
  // = 0x3041.
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

std::string utf8_of(std::uint32_t cp) {  // three-byte range only
  // The inverse of code_point; the shift binds tighter than the bitwise or. 0x30A1 gives E3, 82
  // and A1, which is ァ.
  return std::string{static_cast<char>(0xE0 | cp >> 12),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
}

// Every katakana of the row with its half-width form, written as characters.
const char kKatakanaPairs[] =
    "ァｧアｱィｨイｲゥｩウｳェｪエｴォｫオｵカｶガｶキｷギｷクｸグｸケｹゲｹコｺゴｺサｻザｻシｼジｼスｽズｽセｾゼｾソｿゾｿ"
    "タﾀダﾀチﾁヂﾁッｯツﾂヅﾂテﾃデﾃトﾄドﾄナﾅニﾆヌﾇネﾈノﾉハﾊバﾊパﾊヒﾋビﾋピﾋフﾌブﾌプﾌヘﾍベﾍペﾍホﾎボﾎポﾎ"
    "マﾏミﾐムﾑメﾒモﾓャｬヤﾔュｭユﾕョｮヨﾖラﾗリﾘルﾙレﾚロﾛヮﾜワﾜヰｲヱｴヲｦンﾝヴｳヵｶヶｹ";

// Each edge is tested with its neighbour: lead bytes run from 81 to 9F and from E0 to FC, trail
// bytes from 40 to 7E and from 80 to FC. 5C, the ASCII backslash, is a trail byte too, so a search
// for it by single bytes can hit the middle of a character.
TEST(ByteClasses, BothEndsOfEveryRange) {
  const struct {
    unsigned byte;
    bool lead;
    bool trail;
  } cases[] = {
      {0x00, false, false}, {0x3F, false, false}, {0x40, false, true},  {0x5C, false, true},
      {0x7E, false, true},  {0x7F, false, false}, {0x80, false, true},  {0x81, true, true},
      {0x9F, true, true},   {0xA0, false, true},  {0xDF, false, true},  {0xE0, true, true},
      {0xFC, true, true},   {0xFD, false, false}, {0xFF, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lead_byte(static_cast<unsigned char>(c.byte)), c.lead) << std::hex << c.byte;
    EXPECT_EQ(is_trail_byte(static_cast<unsigned char>(c.byte)), c.trail) << std::hex << c.byte;
  }
}

// Voiced kana lose their mark: both カ and ガ map to the one byte of ｶ.
TEST(HalfWidthCode, EveryKatakanaMatchesItsHalfWidthForm) {
  std::set<std::uint16_t> seen;
  for (const auto& [full, half] : pairs_of(kKatakanaPairs)) {
    const std::uint16_t code = full_code(full);
    EXPECT_EQ(half_width_code(code), half_code(half)) << full << " " << std::hex << code;
    seen.insert(code);
  }
  std::set<std::uint16_t> row;
  for (std::uint16_t c = 0x8340; c <= 0x8396; ++c) {
    // 7F is not a trail byte, so the row has a hole there and ム sits at 8380.
    if (c != 0x837F) row.insert(c);
  }
  // Comparing the sets proves the literal complete: a kana left out of kKatakanaPairs fails here,
  // although no pair in the loop would.
  EXPECT_EQ(seen, row);
}

TEST(HalfWidthCode, HiraganaConvertAsTheKatakanaOfTheSameSound) {
  // These 83 codes have no hole, because the trail bytes start above 7F.
  for (std::uint16_t code = 0x829F; code <= 0x82F1; ++code) {
    const std::uint32_t hiragana = code_point(to_utf8(sjis_bytes(code)));
    // Code and code point advance in step, 829F being U+3041. This is an ASSERT because the
    // katakana below is derived from the result.
    ASSERT_EQ(hiragana, 0x3041u + (code - 0x829F)) << std::hex << code;
    // Katakana lie 0x60 above hiragana in Unicode: ぁ U+3041 leads to ァ U+30A1, and the last one, ん
    // U+3093, to ン U+30F3.
    const std::uint16_t katakana = full_code(utf8_of(hiragana + 0x60));
    EXPECT_NE(half_width_code(code), code) << std::hex << code;
    EXPECT_EQ(half_width_code(code), half_width_code(katakana)) << std::hex << code;
  }
}

TEST(HalfWidthCode, DigitsLettersAndMarks) {
  const char kFull[] =
      "０１２３４５６７８９ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ"
      "ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ";
  const std::string ascii = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string full = kFull;
  // Full-width letters take three UTF-8 bytes each, so 62 characters make 186. The loop cuts at i
  // * 3 and relies on both strings having the same order and count.
  ASSERT_EQ(full.size(), ascii.size() * 3);
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    EXPECT_EQ(half_width_code(full_code(full.substr(i * 3, 3))),
              static_cast<unsigned char>(ascii[i]));
  }
  // Pins the first digit and the last letter to literal codes, which checks full_code itself and
  // not just its agreement with half_width_code.
  EXPECT_EQ(full_code("０"), 0x824F);
  EXPECT_EQ(full_code("ｚ"), 0x829A);
  for (const auto& [mark, half] : pairs_of("。｡「｢」｣、､・･ーｰ゛ﾞ゜ﾟ")) {
    EXPECT_EQ(half_width_code(full_code(mark)), half_code(half)) << mark;
  }
}

// The half column holds the 33 printable ASCII characters that are neither digits nor letters.
// With the test above, each byte from 20 to 7E is reached from some full-width code.
TEST(HalfWidthCode, EveryRowOfTheSymbolTable) {
  struct Row {
    std::uint16_t full;
    std::uint16_t half;
  } rows[] = {
      {0x8140, 0x20}, {0x8149, 0x21}, {0x8168, 0x22}, {0x8194, 0x23}, {0x8190, 0x24},
      {0x8193, 0x25}, {0x8195, 0x26}, {0x8166, 0x27}, {0x8169, 0x28}, {0x816A, 0x29},
      {0x8196, 0x2A}, {0x817B, 0x2B}, {0x8143, 0x2C}, {0x817C, 0x2D}, {0x8144, 0x2E},
      {0x815E, 0x2F}, {0x8146, 0x3A}, {0x8147, 0x3B}, {0x8183, 0x3C}, {0x8181, 0x3D},
      {0x8184, 0x3E}, {0x8148, 0x3F}, {0x8197, 0x40}, {0x816D, 0x5B}, {0x818F, 0x5C},
      {0x816E, 0x5D}, {0x814F, 0x5E}, {0x8151, 0x5F}, {0x8165, 0x60}, {0x816F, 0x7B},
      {0x8162, 0x7C}, {0x8170, 0x7D}, {0x8150, 0x7E},
  };
  for (const Row& r : rows) EXPECT_EQ(half_width_code(r.full), r.half) << std::hex << r.full;
}

// A code without a half-width form comes back as it went in, and so do single-byte codes such as
// 0x41 and 0xB1. The first two groups sit directly beside converted ranges: ０ to ９ are 824F to
// 8258, so 824E and 8259 must stay.
TEST(HalfWidthCode, CodesOutsideTheRangesStay) {
  const std::uint16_t unchanged[] = {
      0x824E, 0x8259, 0x825F, 0x827A, 0x8280, 0x829B, 0x829E,  // around digits and letters
      0x82F2, 0x833F, 0x837F, 0x8397,                          // around kana
      0x813F, 0x8152, 0x815F, 0x8160, 0x8167, 0x8198, 0x81FC,  // symbols without a form
      0x8440, 0x889F, 0x0041, 0x00B1, 0x0000, 0xFFFF,
  };
  for (std::uint16_t code : unchanged) EXPECT_EQ(half_width_code(code), code) << std::hex << code;
}

// The result is the byte read as a signed char, so bytes from 80 up are negative: B1 is 177, and
// 177 - 256 = -79. Lowering applies to a single-byte Q but not to the A that a full-width Ａ turns
// into.
TEST(FoldChar, OneByteOfTheCharacterAtThePointer) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"\x82\x81", 0x61},                                 // ａ
      {"\x82\x60", 'A'},                                  // Ａ: half width, not lowered
      {"\x83\x41", -79},                                  // ア gives 0xB1
      {"\x82\xA0", -79},                                  // あ
      {"\x83\x4B", -74},                                  // ガ gives ｶ
      {"\x88\x9F", -97},                                  // a kanji gives its second byte
      {"Q", 'q'},         {"a", 'a'},     {"\xB1", -79},  // half-width kana: a byte of its own
      {"\x82", -126},                                     // lead byte before the zero byte
      {"\x82\x20", -126},                                 // lead byte before a non-trail byte
      {"@", '@'},                                         // a lone trail byte
      {"\xFF", -1},       {"\x80", -128}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_char(c.text.c_str()), c.expected) << c.text;
  EXPECT_EQ(fold_char(nullptr), 0);
}

struct CopyCase {
  std::string source;
  std::string expected;
};

TEST(ToHalfWidth, ConvertsWhatHasAFormAndCopiesTheRest) {
  const CopyCase cases[] = {
      {"", ""},
      {"\x82\x60\x82\x61\x82\x62\x82\x50\x82\x51\x82\x52", "ABC123"},  // ＡＢＣ１２３
      {"\x83\x4B\x83\x4D\x83\x4F", "\xB6\xB7\xB8"},                    // ガギグ
      {"\x8A\xBF\x8E\x9A", "\x8A\xBF\x8E\x9A"},                        // 漢字
      {"a\x82\x60\x82\xA0\x8A\xBF", "aA\xB1\x8A\xBF"},                 // aＡあ漢
      {"\x83\x80", "\xD1"},                                            // ム: trail byte 0x80
      {"\x82", "\x82"},
      {"x\x82", "x\x82"},
      {"\x82\x20z", "\x82\x20z"},
      {"\x83\x7F", "\x83\x7F"},
      {"\x82\x82\x81", "b\x81"},  // ｂ, then a lead byte before the end
      {"\xFF\x80\x40\xB1", "\xFF\x80\x40\xB1"},
      {"\x81\x8F\x81\x40", "\\ "},  // ￥ and the full-width space
  };
  for (const CopyCase& c : cases) {
    // Narrowing never lengthens a text, so the source size plus one byte for the zero is enough:
    // the seven bytes of aＡあ漢 become five.
    std::string dest(c.source.size() + 1, '\x55');
    EXPECT_EQ(to_half_width(dest.data(), c.source.c_str()), dest.data());
    EXPECT_EQ(std::string(dest.c_str()), c.expected) << c.source;
    std::string in_place = c.source;
    // Source and destination may be the same buffer, since writing never overtakes reading.
    to_half_width(in_place.data(), in_place.c_str());
    // The string object keeps its old size after the in-place call, so the result is read through
    // c_str() up to the new zero byte.
    EXPECT_EQ(std::string(in_place.c_str()), c.expected) << c.source;
  }
}

TEST(ToHalfWidth, SpanFormEndsEarlyAtAWholeCharacter) {
  struct Case {
    std::string source;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"\x82\x60\x82\x61\x82\x62", 3, "AB"},
      {"\x8A\xBF\x8E\x9A", 3, "\x8A\xBF"},
      {"\x8A\xBF\x8E\x9A", 4, "\x8A\xBF"},  // never half a kanji
      {"\x8A\xBF", 2, ""},
      {"abc", 1, ""},
      {"\x81\x20\x41", 2, "\x81"},  // a lead byte without its trail byte stands alone
      {"\x81\x20\x41", 4, "\x81\x20\x41"},
  };
  for (const Case& c : cases) {
    std::array<char, 16> buffer;
    buffer.fill('\x55');
    to_half_width(std::span<char>(buffer.data(), c.size), c.source.c_str());
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.source << " " << c.size;
    for (std::size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x55');
  }
  EXPECT_EQ(to_half_width(std::span<char>(), "abc"), nullptr);
}

// The characters @, [, ` and { are the direct neighbours of the two letter ranges, so a range one
// too wide would change them.
TEST(CaseCopies, ChangeAsciiLettersByteByByte) {
  struct Case {
    std::string source;
    std::string upper;
    std::string lower;
  } cases[] = {
      {"", "", ""},
      {"abcXYZ09@[`{", "ABCXYZ09@[`{", "abcxyz09@[`{"},
      {"azAZ", "AZAZ", "azaz"},              // both ends of both ranges
      {"\x83\x41", "\x83\x41", "\x83\x61"},  // ア; lowered it reads as ヂ
      {"\x83\x61", "\x83\x41", "\x83\x61"},
      {"\xB1\xFF\x80", "\xB1\xFF\x80", "\xB1\xFF\x80"},
      {"\x82", "\x82", "\x82"},
  };
  for (const Case& c : cases) {
    std::string dest(c.source.size() + 1, '\x55');
    EXPECT_EQ(copy_upper(dest.data(), c.source.c_str()), dest.data());
    EXPECT_EQ(std::string(dest.c_str()), c.upper) << c.source;
    EXPECT_EQ(copy_lower(dest.data(), c.source.c_str()), dest.data());
    EXPECT_EQ(std::string(dest.c_str()), c.lower) << c.source;
    std::string in_place = c.source;
    copy_upper(in_place.data(), in_place.c_str());
    EXPECT_EQ(std::string(in_place.c_str()), c.upper);
  }
  std::array<char, 6> buffer;
  buffer.fill('\x55');
  copy_lower(std::span<char>(buffer.data(), 3), "ABCD");
  // The explicit length of 4 brings the zero byte and the untouched byte behind the span into the
  // comparison.
  EXPECT_EQ(std::string(buffer.data(), 4), std::string("ab\0\x55", 4));
  char one[1] = {'x'};
  // A null source counts as an empty text: the zero byte replaces the x.
  copy_upper(one, nullptr);
  EXPECT_EQ(one[0], '\0');
}

// With size 3, "a" takes one byte and the zero another, so the pair 82 A0 no longer fits and is
// dropped whole. The literal is split between \x82 and b because a hex escape swallows each hex
// digit that follows it.
TEST(CaseCopies, SpanFormNeverSplitsADoubleByteCharacter) {
  // Found by fuzzing: a span with room for one byte more took half of a
  // character (the lead byte 82 without its trail byte A0).
  const struct {
    std::size_t size;
    const char* source;
    std::string expected;
  } cases[] = {
      {2, "\x82\xA0", ""},
      {3, "\x82\xA0", "\x82\xA0"},
      {3, "a\x82\xA0", "A"},
      {4, "a\x82\xA0z", "A\x82\xA0"},
      {3,
       "\x82"
       "b",
       "\x82"
       "B"},  // 62 is a trail byte: the pair is converted byte by byte
      {2,
       "\x82"
       "!",
       "\x82"},  // 21 is no trail byte: the lead byte stands alone
  };
  for (const auto& c : cases) {
    std::array<char, 8> upper_out;
    upper_out.fill('\x55');
    copy_upper(std::span<char>(upper_out.data(), c.size), c.source);
    EXPECT_EQ(std::string(upper_out.data()), c.expected) << c.size << " " << c.source;
    EXPECT_EQ(upper_out[c.size], '\x55');
    std::array<char, 8> lower_out;
    copy_lower(std::span<char>(lower_out.data(), c.size), c.source);
    // The expected texts are upper case, so the lowered copy is compared by length alone: both
    // copies must stop at the same character.
    EXPECT_EQ(std::string(lower_out.data()).size(), c.expected.size());
  }
}

}  // namespace
}  // namespace zeph
