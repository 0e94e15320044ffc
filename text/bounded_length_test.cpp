#include "zeph/text/bounded_length.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(BoundedLength, StopsAtTheZeroByteOrTheLimit) {
  const char field[4] = {'a', 'b', 'c', 'd'};  // no zero byte within the field
  const struct {
    const char* text;
    std::size_t limit;
    std::size_t length;
  } cases[] = {
      {"abc", 10, 3}, {"abc", 4, 3},   {"abc", 3, 3}, {"abc", 2, 2}, {"abc", 0, 0},
      {"", 5, 0},     {nullptr, 5, 0}, {field, 4, 4}, {field, 3, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bounded_length(c.text, c.limit), c.length) << (c.text ? c.text : "(null)");
  static_assert(bounded_length("xy", 80) == 2);
}

TEST(FieldView, EndsAtTheZeroByteTheLimitOrTheFieldWhicheverComesFirst) {
  const char full[4] = {'a', 'b', 'c', 'd'};  // no zero byte: a damaged or unchecked field
  const char short_text[4] = {'a', '\0', 'c', 'd'};
  const struct {
    const char (&field)[4];
    std::size_t limit;
    std::string_view text;
  } cases[] = {
      {full, 4, "abcd"},    // a configuration field may fill all its bytes
      {full, 3, "abc"},     // a record field's text ends within its width
      {full, 100, "abcd"},  // no limit reads past the field
      {full, 0, ""},       {short_text, 4, "a"}, {short_text, 100, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_view(c.field, c.limit), c.text) << c.limit;
  }
  EXPECT_EQ(field_width(full), 3u);
  static_assert(field_view("xy", 1) == "x");
}

}  // namespace
}  // namespace zeph
