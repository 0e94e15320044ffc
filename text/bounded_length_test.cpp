#include "text/bounded_length.h"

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

}  // namespace
}  // namespace zeph
