#include "core/knowledge/named_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel {
namespace {

struct Named {
  std::string text;
  std::vector<int> payload;
};

TEST(NamedTableTest, EachTextIsMadeOnceInTheOrderFirstNamed) {
  NamedTable<Named> table;
  EXPECT_EQ(table.find("a"), NamedTable<Named>::npos);
  struct Case {
    std::string text;
    uint32_t position;
  };
  // Texts that differ by case, a prefix, an embedded NUL or nothing at all.
  const Case cases[] = {{"a", 0},  {"A", 1}, {"", 2},           {"ab", 3},
                        {"a", 0},  {"", 2},  {std::string("a\0b", 3), 4},
                        {"ab", 3}, {"b", 5}};
  for (const Case& c : cases) EXPECT_EQ(table.intern(c.text), c.position) << c.text;
  EXPECT_EQ(table.size(), 6u);
  for (const Case& c : cases) {
    EXPECT_EQ(table.find(c.text), c.position) << c.text;
    EXPECT_EQ(table[c.position].text, c.text);
  }
  EXPECT_EQ(table.find("abc"), NamedTable<Named>::npos);
}

TEST(NamedTableTest, ItemsStayInPlaceAsTheTableGrows) {
  NamedTable<Named> table;
  const uint32_t first = table.intern("first");
  Named* held = &table[first];
  held->payload.push_back(7);
  for (int i = 0; i < 100000; ++i) EXPECT_EQ(table.intern("t" + std::to_string(i)), i + 1u);
  EXPECT_EQ(&table[first], held);
  EXPECT_EQ(table.intern("first"), first);
  EXPECT_EQ(table[first].payload, std::vector<int>{7});
  for (int i = 0; i < 100000; i += 997)
    EXPECT_EQ(table[table.find("t" + std::to_string(i))].text, "t" + std::to_string(i));
}

TEST(NamedTableTest, TruncatingForgetsTheNewestItemsOnly) {
  // Past a chunk and several index growths, so the index's runs are long.
  NamedTable<Named> table;
  for (int i = 0; i < 300; ++i) table.intern("kept" + std::to_string(i));
  for (int i = 0; i < 700; ++i) table.intern("dropped" + std::to_string(i));
  table.truncate(300);
  EXPECT_EQ(table.size(), 300u);
  for (int i = 0; i < 700; i += 7)
    EXPECT_EQ(table.find("dropped" + std::to_string(i)), NamedTable<Named>::npos) << i;
  for (int i = 0; i < 300; ++i) EXPECT_EQ(table.find("kept" + std::to_string(i)), i + 0u) << i;
  // Names made again take the positions that follow the kept ones.
  EXPECT_EQ(table.intern("dropped5"), 300u);
  EXPECT_EQ(table.intern("kept7"), 7u);
  table.truncate(1000);  // more than it holds: nothing changes
  EXPECT_EQ(table.size(), 301u);
}

}  // namespace
}  // namespace qel
