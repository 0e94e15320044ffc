/*
 * Checks the index with six handles, three of them equal and one empty. After the sort, a search
 * must give the matching records in ascending order, and the walk over shared hashes must report a
 * single run. Clearing must leave nothing to find.
 */
#include "zeph/member/handle_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeph {
namespace {

std::vector<std::int32_t> records_of(std::span<const HandleIndex::Entry> entries) {
  std::vector<std::int32_t> records;
  for (const auto& e : entries) records.push_back(e.record);
  return records;
}

TEST(HandleIndex, FindsEveryRecordThatMayHoldAHandleInRecordOrder) {
  HandleIndex index;
  ASSERT_TRUE(index.reserve(6));
  const char* handles[] = {"taro", "", "hanako", "taro", "Taro", "taro"};
  // Added from 5 down to 0, so the ascending results below are the work of sort.
  for (std::int32_t n = 5; n >= 0; --n) ASSERT_TRUE(index.add(n, handles[n]));
  index.sort();
  EXPECT_EQ(index.size(), 5u);  // the empty handle is left out
  EXPECT_EQ(records_of(index.candidates("taro")), (std::vector<std::int32_t>{0, 3, 5}));
  EXPECT_EQ(records_of(index.candidates("hanako")), (std::vector<std::int32_t>{2}));
  EXPECT_TRUE(index.candidates("tar").empty());
  EXPECT_TRUE(index.candidates("").empty());
  // A byte above 0x7F counts as its unsigned value, on any host.
  EXPECT_NE(HandleIndex::hash_of("\x82\xA0"), HandleIndex::hash_of("\x02\x20"));

  std::vector<std::vector<std::int32_t>> runs;
  EXPECT_TRUE(index.for_each_shared_hash([&](auto run) {
    runs.push_back(records_of(run));
    return true;
  }));
  EXPECT_EQ(runs, (std::vector<std::vector<std::int32_t>>{{0, 3, 5}}));
  // A callback that returns false makes the walk return false.
  EXPECT_FALSE(index.for_each_shared_hash([](auto) { return false; }));
  index.clear();
  EXPECT_TRUE(index.candidates("taro").empty());
}

}  // namespace
}  // namespace zeph
