// A folder's entries (values as their compact texts): exact reads through the hash table and prefix runs
// through the ordered keys must agree after every kind of change, also in a
// copy, which must hold entries of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/engine_store/folder_entries.h"

namespace qel::testing {
namespace {

using Keys = std::vector<std::string>;

TEST(FolderEntries, PutReplaceEraseAndPrefixRunsAgree) {
  FolderEntries entries;
  entries.put("b:2", std::to_string(2));
  entries.put("a", std::string("\"first\""));
  entries.put("b:1", std::to_string(1));
  entries.put("a", std::string("\"second\""));  // replaces, adds no key
  entries.put("", std::string("null"));

  ASSERT_EQ(entries.size(), 4u);
  ASSERT_NE(entries.find("a"), nullptr);
  EXPECT_EQ(*entries.find("a"), std::string("\"second\""));
  ASSERT_NE(entries.find(""), nullptr);
  EXPECT_EQ(entries.find("b"), nullptr);
  EXPECT_EQ(entries.keys_with_prefix(""), (Keys{"", "a", "b:1", "b:2"}));
  EXPECT_EQ(entries.keys_with_prefix("b:"), (Keys{"b:1", "b:2"}));

  EXPECT_TRUE(entries.erase("b:1"));
  EXPECT_FALSE(entries.erase("b:1"));
  EXPECT_EQ(entries.find("b:1"), nullptr);
  EXPECT_EQ(entries.keys_with_prefix("b"), (Keys{"b:2"}));

  // A key removed and written again is found and listed once.
  entries.put("b:1", std::to_string(11));
  ASSERT_NE(entries.find("b:1"), nullptr);
  EXPECT_EQ(*entries.find("b:1"), std::to_string(11));
  EXPECT_EQ(entries.keys_with_prefix("b"), (Keys{"b:1", "b:2"}));
  EXPECT_EQ(entries.size(), 4u);
}

TEST(FolderEntries, CopiesAndMovesHoldTheirOwnEntries) {
  FolderEntries original;
  for (int n = 0; n < 50; ++n) original.put("k" + std::to_string(n), std::to_string(n));

  FolderEntries copy(original);
  FolderEntries assigned;
  assigned.put("stale", std::string("true"));
  assigned = original;
  original.put("k1", std::string("\"changed\""));
  original.erase("k2");

  for (FolderEntries* entries : {&copy, &assigned}) {
    EXPECT_EQ(entries->size(), 50u);
    EXPECT_EQ(entries->find("stale"), nullptr);
    ASSERT_NE(entries->find("k1"), nullptr);
    EXPECT_EQ(*entries->find("k1"), std::to_string(1));  // not the original's change
    ASSERT_NE(entries->find("k2"), nullptr);
    // Changes to the copy reach the copy's own entries.
    entries->put("k3", std::string("\"own\""));
    EXPECT_EQ(*entries->find("k3"), std::string("\"own\""));
    EXPECT_TRUE(entries->erase("k4"));
    EXPECT_EQ(entries->keys_with_prefix("k4"), (Keys{"k40", "k41", "k42", "k43", "k44", "k45",
                                                     "k46", "k47", "k48", "k49"}));
  }
  EXPECT_NE(original.find("k4"), nullptr);

  FolderEntries moved(std::move(copy));
  ASSERT_NE(moved.find("k3"), nullptr);
  EXPECT_EQ(*moved.find("k3"), std::string("\"own\""));
  EXPECT_TRUE(moved.erase("k3"));
  EXPECT_EQ(moved.find("k3"), nullptr);
}

// Enough keys for the ordered index to split and merge its nodes: after
// inserts, removals of every third key and re-inserts, reads and prefix runs
// match a plain ordered set of the keys that should be there.
TEST(FolderEntries, ManyChangesMatchAReferenceSet) {
  FolderEntries entries;
  std::set<std::string> expected;
  const auto key = [](int n) { return "g" + std::to_string(n % 7) + ":" + std::to_string(n); };
  for (int n = 0; n < 3000; ++n) {
    entries.put(key(n), std::to_string(n));
    expected.insert(key(n));
  }
  for (int n = 0; n < 3000; n += 3) {
    ASSERT_TRUE(entries.erase(key(n)));
    expected.erase(key(n));
  }
  for (int n = 0; n < 3000; n += 9) {
    entries.put(key(n), std::to_string(-n));
    expected.insert(key(n));
  }

  ASSERT_EQ(entries.size(), expected.size());
  for (int n = 0; n < 3000; ++n) {
    const std::string* value = entries.find(key(n));
    if (n % 3 != 0) {
      ASSERT_NE(value, nullptr) << key(n);
      EXPECT_EQ(*value, std::to_string(n));
    } else if (n % 9 == 0) {
      ASSERT_NE(value, nullptr) << key(n);
      EXPECT_EQ(*value, std::to_string(-n));
    } else {
      EXPECT_EQ(value, nullptr) << key(n);
    }
  }
  for (const std::string prefix : {"", "g", "g3:", "g3:1", "g6:29", "h", "g3:1000x"}) {
    Keys want;
    for (const std::string& k : expected) {
      if (k.starts_with(prefix)) want.push_back(k);
    }
    EXPECT_EQ(entries.keys_with_prefix(prefix), want) << "prefix '" << prefix << "'";
  }
}

// A folder's table is reserved for all that its slots hold before it would
// grow, as Abseil's own growth fills it. Should Abseil's load limit change,
// tables would be larger than they need (never unsafe): this fails first.
TEST(FolderEntries, HeldAtMatchesHowFullAbseilFillsATable) {
  for (std::size_t capacity = 1; capacity < (std::size_t{1} << 20); capacity = capacity * 2 + 1) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    FolderEntries::Values fits;
    fits.reserve(FolderEntries::held_at(capacity));
    EXPECT_EQ(fits.capacity(), capacity);
    FolderEntries::Values one_more;
    one_more.reserve(FolderEntries::held_at(capacity) + 1);
    EXPECT_EQ(one_more.capacity(), capacity * 2 + 1);
  }
}

}  // namespace
}  // namespace qel::testing
