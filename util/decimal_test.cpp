#include "zeph/util/decimal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zeph {
namespace {

TEST(ReadNumber, ConvertsAndMovesOverItsOwnDigitsOnly) {
  const struct {
    std::string_view word;
    std::size_t cursor;
    std::int16_t value;
    std::size_t cursor_after;
  } cases[] = {
      {"123", 0, 123, 3},
      {"007x", 0, 7, 3},
      {"12/34", 3, 34, 5},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"\t\n 42", 0, 42, 0},  // white space read over, cursor left in place
      {"-7/", 0, -7, 0},      // so is the sign
      {"+7", 0, 7, 0},
      {"--5", 0, 0, 0},
      {"32767", 0, 32767, 5},
      {"32768", 0, 32767, 5},  // clamped, not wrapped
      {"65537", 0, 32767, 5},
      {"-32768", 0, -32768, 0},
      {"-32769", 0, -32768, 0},
      {"99999999999999999999999999", 0, 32767, 26},
      {std::string_view("1234", 2), 0, 12, 2},  // stops at the end of the word
      {"5", 7, 0, 1},                           // a cursor past the end
  };
  for (const auto& c : cases) {
    std::size_t cursor = c.cursor;
    EXPECT_EQ(read_number(c.word, cursor), c.value) << c.word;
    EXPECT_EQ(cursor, c.cursor_after) << c.word;
  }
}

}  // namespace
}  // namespace zeph
