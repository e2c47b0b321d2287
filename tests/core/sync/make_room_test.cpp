// entry_to_file: an entry made apart, or the one its key has, filed in a
// commit that allocates nothing.
#include "core/sync/make_room.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "core/hashing/seeded_text_hash.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::allocation_failure_pending;
using testing::fail_allocation_after;

using TextTable = std::unordered_map<std::string, std::string, SeededTextHash, std::equal_to<>>;
using Ordered = std::map<std::string, std::string>;

// Files the entry with every allocation failing: true when none was tried.
template <class Map>
bool filed_without_allocating(EntryToFile<Map>& entry, const std::string& value) {
  fail_allocation_after(0);
  entry.file() = value;  // a short text: the assignment allocates nothing
  const bool none = allocation_failure_pending();
  fail_allocation_after(-1);
  return none;
}

template <class Map>
void check_filing(Map map) {
  const std::string long_key(40, 'k');  // past the small-string buffer
  map.emplace("held", "before");

  // A new key: made apart, the map unchanged until the entry is filed, and
  // the value the same object once filed.
  std::string key = long_key;
  auto made = entry_to_file(map, std::move(key), "fresh");
  EXPECT_TRUE(made.made());
  EXPECT_EQ(made.key(), long_key);
  EXPECT_EQ(made.value(), "fresh");
  EXPECT_EQ(map.size(), 1u);
  EXPECT_FALSE(map.contains(long_key));
  const std::string* value = &made.value();
  EXPECT_TRUE(filed_without_allocating(made, "filed"));
  ASSERT_TRUE(map.contains(long_key));
  EXPECT_EQ(&map.find(long_key)->second, value);
  EXPECT_EQ(map.find(long_key)->second, "filed");

  // A held key: its own entry, and the arguments left as they were.
  std::string held_key = "held";
  std::string unused(40, 'u');
  auto held = entry_to_file(map, std::move(held_key), std::move(unused));
  EXPECT_FALSE(held.made());
  EXPECT_EQ(held_key, "held");
  EXPECT_EQ(unused, std::string(40, 'u'));
  EXPECT_EQ(&held.value(), &map.find("held")->second);
  EXPECT_TRUE(filed_without_allocating(held, "after"));
  EXPECT_EQ(map.find("held")->second, "after");
  EXPECT_EQ(map.size(), 2u);

  // Filed one after the other past every growth of the table, each entry
  // finds its room made.
  for (int i = 0; i < 300; ++i) {
    auto next = entry_to_file(map, std::string(20, 'a') + std::to_string(i));
    ASSERT_TRUE(next.made());
    ASSERT_TRUE(filed_without_allocating(next, "v")) << i;
  }
  EXPECT_EQ(map.size(), 302u);
}

TEST(EntryToFile, FilesWithoutAllocatingInAHashMap) { check_filing(TextTable()); }

TEST(EntryToFile, FilesWithoutAllocatingInAnOrderedMap) { check_filing(Ordered()); }

// Preparing with each allocation failing in turn throws std::bad_alloc and
// leaves the map as it was; dropping an entry unfiled leaves it too.
TEST(EntryToFile, AFailedOrDroppedPreparationLeavesTheMap) {
  TextTable map;
  for (int i = 0; i < 12; ++i) map.emplace("key " + std::to_string(i), "value");
  const TextTable before = map;
  const std::size_t buckets = map.bucket_count();
  bool completed = false;
  for (long succeeding = 0; !completed; ++succeeding) {
    fail_allocation_after(succeeding);
    try {
      auto entry = entry_to_file(map, std::string(40, 'n'), std::string(40, 'v'));
      completed = allocation_failure_pending();  // made before the failure came
    } catch (const std::bad_alloc&) {
    }
    fail_allocation_after(-1);
    ASSERT_EQ(map, before) << succeeding;
    if (!completed) {
      ASSERT_EQ(map.bucket_count(), buckets) << succeeding;
    }
  }
}

// A key that gained an entry after entry_to_file keeps it: file() ends the
// process rather than hand back the value of the entry made apart, which
// the map destroys.
TEST(EntryToFileDeathTest, FilingWhereTheKeyGainedAnEntryEndsTheProcess) {
  const auto file_over_another = [](auto map) {
    auto entry = entry_to_file(map, std::string("key"), std::string("made apart"));
    map.emplace("key", "gained");
    entry.file();
  };
  EXPECT_DEATH(file_over_another(TextTable()), "the key gained an entry after entry_to_file");
  EXPECT_DEATH(file_over_another(Ordered()), "the key gained an entry after entry_to_file");
}

}  // namespace
}  // namespace qel
