/*
 * Checks BoundedString byte for byte: most tests run a table of cases and compare the whole
 * buffer, final zero byte included, so that leftovers behind the text show up as well as a wrong
 * text. Limits are tried on both sides of 255, and hidden_tail supplies a string whose length and
 * first zero byte disagree. Sources inside the string's own buffer get a table of their own.
 */
#include "zeph/text/bounded_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/bytes.h"

namespace zeph {
namespace {

using zeph::testing::bytes_of;

// The whole buffer, final zero byte included.
std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}

TEST(BoundedString, EmptyStringHasOneZeroByte) {
  const BoundedString s;
  EXPECT_EQ(s.length(), 0);
  ASSERT_NE(s.text(), nullptr);
  EXPECT_EQ(bytes_of(s), zeros(1));
}

TEST(BoundedString, ConstructionFromTextCutsAt255Bytes) {
  const std::string s255(255, 'a');
  // The change from b to c at byte 250 shows which end is cut: five of the c bytes stay.
  const std::string s300 = std::string(250, 'b') + std::string(50, 'c');
  // A kanji (88 A2) whose lead byte is the 255th byte loses its trail byte.
  const std::string split = std::string(254, 'd') + "\x88\xA2" + "tail";
  struct Case {
    const char* text;
    std::string expected;  // the text kept, without the final zero byte
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"ABC", "ABC"},
      {s255.c_str(), s255},
      {s300.c_str(), s300.substr(0, 255)},
      {split.c_str(), std::string(254, 'd') + "\x88"},
  };
  for (const auto& c : cases) {
    const BoundedString s(c.text);
    EXPECT_EQ(s.length(), static_cast<std::int16_t>(c.expected.size())) << c.expected;
    EXPECT_EQ(bytes_of(s), c.expected + '\0');

    // Assigning over an older text must give the same bytes as construction, with nothing of the
    // old text left.
    BoundedString assigned("previous text");
    assigned.assign(c.text);
    EXPECT_EQ(bytes_of(assigned), c.expected + '\0');
  }
}

TEST(BoundedString, ResizeClampsAndClearsTheText) {
  struct Case {
    std::int16_t n;
    std::int16_t length;
  };
  // Both ends of the 16-bit range are here, besides the neighbours 255 and 256, where clamping
  // begins.
  const Case cases[] = {{-5, 0},    {-32768, 0}, {0, 0},      {10, 10},
                        {255, 255}, {256, 255},  {1000, 255}, {32767, 255}};
  for (const auto& c : cases) {
    BoundedString s("HELLO WORLD");
    s.resize(c.n);
    EXPECT_EQ(s.length(), c.length) << c.n;
    // Resizing to 10 is shorter than the 11 bytes of the old text, so a buffer merely cut rather
    // than renewed would fail here.
    EXPECT_EQ(bytes_of(s), zeros(c.length + 1)) << c.n;
  }
}

TEST(BoundedString, CopyInKeepsTheLengthAndZeroFills) {
  struct Case {
    const char* text;
    std::string expected;  // all six bytes of a length-5 string
  };
  // The length stays 5 whatever comes in: "AB" leaves three fill bytes and the final zero,
  // "ABCDEFGH" loses its last three letters.
  const Case cases[] = {
      {"AB", std::string("AB") + zeros(4)},
      {"ABCDE", std::string("ABCDE") + zeros(1)},
      {"ABCDEFGH", std::string("ABCDE") + zeros(1)},
      {"", zeros(6)},
      {nullptr, zeros(6)},
  };
  for (const auto& c : cases) {
    BoundedString s("VWXYZ");  // nothing of it may survive behind the new text
    s.copy_in(c.text);
    EXPECT_EQ(s.length(), 5);
    EXPECT_EQ(bytes_of(s), c.expected) << (c.text ? c.text : "(null)");
  }
}

// length 5 whose bytes are 0 0 0 X Y: a text that ends before the length with
// bytes behind its zero byte.
BoundedString hidden_tail() {
  // The append starts at the length, not at the first zero byte, so X and Y land at offsets 3 and
  // 4.
  BoundedString s;
  s.resize(3);
  s.append("XY");
  return s;
}

TEST(BoundedString, CopyOutWritesExactlyLengthPlusOneBytes) {
  struct Case {
    const char* name;
    std::function<BoundedString()> make;
    std::string zero_filled;
    std::string space_filled;
  };
  // Expected values with inner zero bytes carry an explicit size, since a plain literal would end
  // at the first one. In the hidden tail case the text is empty, so X and Y must not come out: the
  // spaced form is a zero, four spaces and a zero.
  const Case cases[] = {
      {"AB in 5",
       [] {
         BoundedString s;
         s.resize(5);
         s.copy_in("AB");
         return s;
       },
       std::string("AB\0\0\0\0", 6), std::string("AB\0  \0", 6)},
      {"VWXYZ", [] { return BoundedString("VWXYZ"); }, std::string("VWXYZ\0", 6),
       std::string("VWXYZ\0", 6)},
      {"empty", [] { return BoundedString(); }, zeros(1), zeros(1)},
      {"hidden tail", hidden_tail, zeros(6), std::string("\0    \0", 6)},
  };
  for (const auto& c : cases) {
    const BoundedString s = c.make();
    // The x bytes stand guard behind the output: for "AB in 5" six bytes are written and the other
    // ten must still be x.
    std::string out(16, 'x');
    s.copy_out(out.data());
    EXPECT_EQ(out, c.zero_filled + std::string(16 - c.zero_filled.size(), 'x')) << c.name;
    out.assign(16, 'x');
    s.copy_out_spaced(out.data());
    EXPECT_EQ(out, c.space_filled + std::string(16 - c.space_filled.size(), 'x')) << c.name;
  }
}

TEST(BoundedString, AppendCutsAt255Bytes) {
  const std::string s250(250, 'a');
  const std::string s255(255, 'b');
  struct Case {
    std::string start;
    const char* text;
    std::string expected;
  };
  // From 250 bytes only "01234" of the ten digits fits; from 255 nothing does.
  const Case cases[] = {
      {"AB", "CD", "ABCD"},  {s250, "0123456789", s250 + "01234"},
      {s255, "X", s255},     {"AB", "", "AB"},
      {"AB", nullptr, "AB"}, {"", "CD", "CD"},
  };
  for (const auto& c : cases) {
    BoundedString s(c.start.c_str());
    s.append(c.text);
    EXPECT_EQ(s.length(), static_cast<std::int16_t>(c.expected.size())) << c.expected;
    EXPECT_EQ(bytes_of(s), c.expected + '\0');
  }
  // The bytes behind an early zero byte are kept, not only the text.
  EXPECT_EQ(bytes_of(hidden_tail()), std::string("\0\0\0XY\0", 6));
}

TEST(BoundedString, CopyKeepsTheLengthWithZerosBehindTheText) {
  // The source has X and Y behind its first zero byte; the copy keeps length 5 but has zeros in
  // their place.
  const BoundedString source = hidden_tail();
  const BoundedString copy(source);
  EXPECT_EQ(copy.length(), 5);
  EXPECT_EQ(bytes_of(copy), zeros(6));

  BoundedString assigned("something much longer");
  assigned = BoundedString("ABC");
  EXPECT_EQ(bytes_of(assigned), std::string("ABC\0", 4));

  BoundedString self("SELF");
  // Through the reference the source is the target itself, so its bytes must be read before the
  // old buffer is freed.
  const BoundedString& alias = self;
  self = alias;
  EXPECT_EQ(bytes_of(self), std::string("SELF\0", 5));
}

TEST(BoundedString, TextInsideItsOwnBuffer) {
  const std::string long_text(200, 'L');
  struct Case {
    const char* name;
    std::string start;
    std::function<void(BoundedString&)> op;
    std::string expected;  // without the final zero byte
  };
  // Offset 6 in "ABCDEF" is the final zero byte, hence the empty result. Appending 200 bytes to
  // themselves takes only 55 more. copy_in from offset 2 moves overlapping bytes and keeps length
  // 6, so two zeros follow "CDEF".
  const Case cases[] = {
      {"assign tail", "ABCDEF", [](BoundedString& s) { s.assign(s.text() + 2); }, "CDEF"},
      {"assign self", "ABCDEF", [](BoundedString& s) { s.assign(s.text()); }, "ABCDEF"},
      {"assign end", "ABCDEF", [](BoundedString& s) { s.assign(s.text() + 6); }, ""},
      {"append self", "ABCDEF", [](BoundedString& s) { s.append(s.text()); }, "ABCDEFABCDEF"},
      {"append tail", "ABCDEF", [](BoundedString& s) { s.append(s.text() + 4); }, "ABCDEFEF"},
      {"append self, cut", long_text, [](BoundedString& s) { s.append(s.text()); },
       std::string(255, 'L')},
      {"copy_in tail", "ABCDEF", [](BoundedString& s) { s.copy_in(s.text() + 2); },
       std::string("CDEF\0\0", 6)},
      {"copy_in self", "ABCDEF", [](BoundedString& s) { s.copy_in(s.text()); }, "ABCDEF"},
  };
  for (const auto& c : cases) {
    BoundedString s(c.start.c_str());
    c.op(s);
    EXPECT_EQ(s.length(), static_cast<std::int16_t>(c.expected.size())) << c.name;
    EXPECT_EQ(bytes_of(s), c.expected + '\0') << c.name;
  }
}

TEST(BoundedString, FactoriesBuildOnTheHeap) {
  const auto made = BoundedString::create("HEAP");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(bytes_of(*made), std::string("HEAP\0", 5));
  // The temporary source is gone after this statement, so the copy must own its bytes.
  const auto copy = BoundedString::create(hidden_tail());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(bytes_of(*copy), zeros(6));
  // A null text still yields an object, the empty string; a null result is kept for failed
  // allocation.
  const auto empty = BoundedString::create(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(bytes_of(*empty), zeros(1));
}

}  // namespace
}  // namespace zeph
