#include "zeph/util/range_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace zeph {
namespace {

using Set = std::array<std::uint8_t, 33>;

// The bits of `set` as a list of set numbers, e.g. "3 4 5".
std::string bits_of(const Set& set) {
  std::string out;
  for (int n = 0; n < 264; ++n) {
    if ((set[n / 8] >> (n % 8)) & 1) out += (out.empty() ? "" : " ") + std::to_string(n);
  }
  return out;
}

struct Case {
  const char* text;
  int result;
  const char* bits;  // set after set_range_list with bounds 1 and 10
};

TEST(RangeList, SetsTheNamedBitsWithinTheBounds) {
  const Case cases[] = {
      {"", 0, ""},
      {"7", 0, "7"},
      {"3-5", 0, "3 4 5"},
      {"4-4", 0, "4"},
      {"1-10", 0, "1 2 3 4 5 6 7 8 9 10"},
      {"1,3-5 8\t10", 0, "1 3 4 5 8 10"},
      {" ,2,, 9 ,", 0, "2 9"},
      {"007", 0, "7"},
      {"5-3", -1, ""},
      {"0", -1, ""},
      {"11", -1, ""},
      {"3-11", -1, ""},
      {"3-", -1, ""},        // the missing end reads as 0
      {"2,5-3,7", -1, "2"},  // applied items stay
      {"2 x", -1, "2"},
      {"2;3", -1, "2"},
      {"3-5-7", -1, "3 4 5"},
      {"-3", -1, ""},
      {"+3", -1, ""},
      {"3--5", -1, ""},
      {"3-+5", -1, "3 4 5"},   // "+5" reads as 5, then '+' begins no item
      {"3- 5", 0, "3 4 5"},    // the end reads past the blank, then 5 again
      {"3-\t5", 0, "3 4 5"},   // white space is \t to \r and the blank
      {"3-\r5", -1, "3 4 5"},  // then the \r begins no item
      {"3-\x0E"
       "5",
       -1, ""},           // no white space: the end reads as 0
      {"99999", -1, ""},  // clamps to 32767
      {"1-99999999999", -1, ""},
  };
  for (const Case& c : cases) {
    Set set{};
    EXPECT_EQ(set_range_list(set.data(), 1, 10, c.text), c.result) << c.text;
    EXPECT_EQ(bits_of(set), c.bits) << c.text;
  }
}

TEST(RangeList, ModesSetClearToggleOrOnlyCheck) {
  Set set{};
  set.fill(0xFF);
  EXPECT_EQ(clear_range_list(set.data(), 0, 263, "0-263"), 0);
  EXPECT_EQ(set, Set{});
  EXPECT_EQ(toggle_range_list(set.data(), 0, 263, "2-4,3"), 0);
  EXPECT_EQ(bits_of(set), "2 4");
  EXPECT_EQ(apply_range_list(set.data(), 0, 263, "0-263", 1), 0);
  EXPECT_EQ(bits_of(set).substr(0, 7), "0 1 2 3");
  for (std::int16_t mode : {std::int16_t{0}, std::int16_t{4}, std::int16_t{-1}}) {
    Set untouched{};
    EXPECT_EQ(apply_range_list(untouched.data(), 0, 263, "0-263", mode), 0);
    EXPECT_EQ(apply_range_list(untouched.data(), 0, 263, "264", mode), -1);
    EXPECT_EQ(untouched, Set{});
  }
}

TEST(RangeList, BoundsAreSignedAndTheWidestRangeEnds) {
  Set set{};
  // Lower bound negative: still only numbers from 0 can begin an item.
  EXPECT_EQ(set_range_list(set.data(), -5, 3, "0-3"), 0);
  EXPECT_EQ(bits_of(set), "0 1 2 3");
  // A range up to 32767 in check-only mode runs to its end without looping.
  EXPECT_EQ(apply_range_list(set.data(), 0, INT16_MAX, "0-32767", 0), 0);
  EXPECT_EQ(apply_range_list(set.data(), 0, INT16_MAX, "99999", 0), 0);  // clamped
  EXPECT_EQ(apply_range_list(set.data(), 10, -10, "0", 1), -1);          // no number fits
  EXPECT_EQ(set_range_list(nullptr, 0, 10, "1"), -1);
  EXPECT_EQ(set_range_list(set.data(), 0, 10, nullptr), -1);
}

}  // namespace
}  // namespace zeph
