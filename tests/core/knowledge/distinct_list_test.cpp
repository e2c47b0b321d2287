#include "core/knowledge/distinct_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {
namespace {

// Values 0..count-1, each given twice, the second time after all the others.
std::vector<uint64_t> each_twice(std::size_t count) {
  std::vector<uint64_t> values;
  for (int round = 0; round < 2; ++round)
    for (uint64_t v = 0; v < count; ++v) values.push_back(v * 7919);
  return values;
}

// Lists well past the linear check, filled with and without room made
// first: each value is kept once, in the order first given, and the list
// goes on taking values at every size (the index grows as it fills).
TEST(DistinctListTest, KeepsEachValueOnceAtAnySize) {
  for (const std::size_t count : {std::size_t{5}, std::size_t{17}, std::size_t{40},
                                  std::size_t{1000}}) {
    for (const bool room_first : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << (room_first ? " with room" : ""));
      DistinctList<uint64_t> keeper;
      std::vector<uint64_t> list;
      const std::vector<uint64_t> values = each_twice(count);
      if (room_first) keeper.make_room_for(list, values.size());
      for (const uint64_t v : values) keeper.append(list, v);
      ASSERT_EQ(list.size(), count);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(list[i], values[i]);
    }
  }
}

TEST(DistinctListTest, AdoptsAListFilledElsewhereAndGoesOn) {
  for (const std::size_t count : {std::size_t{5}, std::size_t{17}, std::size_t{40},
                                  std::size_t{1000}}) {
    SCOPED_TRACE(count);
    DistinctList<uint64_t> keeper;
    std::vector<uint64_t> list = each_twice(count);
    keeper.adopt(list);
    ASSERT_EQ(list.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(list[i], i * 7919);
    keeper.append(list, 0);
    keeper.append(list, 1);
    ASSERT_EQ(list.size(), count + 1);
    EXPECT_EQ(list.back(), 1u);
  }
}

}  // namespace
}  // namespace qel
