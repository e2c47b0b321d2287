// Folder puts into the in-memory store with one allocation made during the
// put failing: the first, the second and so on until a put succeeds, into
// folders of sizes on both sides of each point where the hash table grows,
// and between removals. Every failed put leaves the store as it was, and
// usable. And the promise of the hash table those puts rest on: after
// reserve(n), inserts up to n elements allocate nothing, whatever is removed
// between them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/debug/debug_text.h"
#include "core/kernel/kernel_test_access.h"
#include "engine/engine_store/folder_entries.h"
#include "engine/engine_store/folder_owner_debug.h"
#include "engine/engine_store/in_memory_engine_store.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

// The folders listed with their info, then the keys and values of each
// namespace the cases write to, listed or not, as the store shows them.
std::string describe(const InMemoryEngineStore& store) {
  std::string out;
  for (const FolderInfo& info : store.list_folders(std::nullopt).value()) {
    out += info.namespace_ + " " + debug_text(info.owner) + " '" + info.description + "' " +
           std::to_string(info.created_at) + " " + std::to_string(info.entry_count) + "\n";
  }
  for (const char* ns : {"fresh", "created", "filled"}) {
    out += ns;
    out += ":";
    for (const std::string& key : store.folder_keys(ns, std::nullopt).value()) {
      out += " " + key + "=";
      (void)store.folder_read_text(ns, key, [&](std::optional<std::string_view> text) {
        out += text ? std::string(*text) : "(none)";
      });
    }
    out += "\n";
  }
  return out;
}

// A key or value long enough to be held on the heap.
std::string long_text(std::size_t i) { return "text-long-enough-for-the-heap-" + std::to_string(i); }

TEST(FolderPutAllocationFailure, AFailedPutLeavesTheStoreAsItWasAndUsable) {
  struct Case {
    const char* ns;
    std::size_t filled;  // keys in "filled" before the put
    bool overwrite;      // the put replaces one of them
  };
  Case cases[] = {{"fresh", 0, false}, {"created", 0, false}, {"filled", 1, true}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Around the sizes where a table of 1, 3, 7, 15, 31, 63 and 127 slots
  // fills up (all but 1/8 of its slots), and where it filled up when tables
  // were grown at 25/32 of their slots.
  for (std::size_t filled : {1, 2, 3, 4, 6, 7, 8, 13, 14, 15, 16, 17, 23, 24, 25, 26, 27, 28, 29,
                             48, 49, 50, 55, 56, 57, 98, 99, 100, 110, 111, 112, 113}) {
    all.push_back({"filled", filled, false});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.ns) + " with " + std::to_string(c.filled) +
                 (c.overwrite ? " keys, overwriting" : " keys"));
    bool stored = false;
    for (long failing = 0; !stored; ++failing) {
      ASSERT_LT(failing, 1000) << "the put never succeeded";
      InMemoryEngineStore store(std::make_shared<ManualClock>());
      ASSERT_TRUE(store.create_folder("created", FolderOwner{}, "made first").ok());
      for (std::size_t i = 0; i < c.filled; ++i)
        ASSERT_TRUE(store.folder_put_text("filled", long_text(i), long_text(i)).ok());
      const std::string before = describe(store);
      const std::string key = c.overwrite ? long_text(0) : long_text(c.filled);
      std::string value = "[\"" + long_text(1000) + "\"]";
      try {
        AllocationFailureScope failure(failing);
        ASSERT_TRUE(store.folder_put_text(c.ns, key, std::move(value)).ok());
        stored = true;
      } catch (const std::bad_alloc&) {
        ASSERT_EQ(describe(store), before) << "after failing allocation " << failing;
      }
      // Either way the store takes more puts.
      for (std::size_t i = 0; i < 40; ++i)
        ASSERT_TRUE(store.folder_put_text("filled", "more-" + long_text(i), "1").ok());
    }
  }
}

// Creating a folder, new or already there, with one of its allocations
// failing leaves the store as it was and usable.
TEST(FolderPutAllocationFailure, AFailedFolderCreationLeavesTheStoreAsItWas) {
  for (const char* ns : {"fresh", "created", "filled"}) {
    SCOPED_TRACE(ns);
    bool created = false;
    for (long failing = 0; !created; ++failing) {
      ASSERT_LT(failing, 1000) << "the creation never succeeded";
      InMemoryEngineStore store(std::make_shared<ManualClock>());
      ASSERT_TRUE(store.create_folder("created", FolderOwner{}, "made first").ok());
      ASSERT_TRUE(store.folder_put_text("filled", long_text(0), long_text(0)).ok());
      const std::string before = describe(store);
      try {
        AllocationFailureScope failure(failing);
        ASSERT_TRUE(store.create_folder(ns, FolderOwner{}, long_text(1000)).ok());
        created = true;
      } catch (const std::bad_alloc&) {
        ASSERT_EQ(describe(store), before) << "after failing allocation " << failing;
      }
      ASSERT_TRUE(store.folder_put_text(ns, long_text(1), "1").ok());
      ASSERT_TRUE(store.create_folder(long_text(2), FolderOwner{}, "later").ok());
    }
  }
}

// A folder that keeps its size while keys come and go: each removal is
// followed by a put of a new key that fails at each of its allocations in
// turn before it succeeds. Removals may leave slots the hash table cannot
// use again until it is rebuilt, so no put may count on the room they seem
// to free.
TEST(FolderPutAllocationFailure, PutsBetweenRemovalsFailCleanly) {
  for (std::size_t filled : {20, 110, 900}) {
    SCOPED_TRACE(std::to_string(filled) + " keys");
    InMemoryEngineStore store(std::make_shared<ManualClock>());
    for (std::size_t i = 0; i < filled; ++i)
      ASSERT_TRUE(store.folder_put_text("filled", long_text(i), "1").ok());
    for (std::size_t i = filled; i < 4 * filled; ++i) {
      ASSERT_TRUE(store.folder_delete("filled", long_text(i - filled)).ok());
      const std::string key = long_text(i);
      bool stored = false;
      for (long failing = 0; !stored; ++failing) {
        ASSERT_LT(failing, 1000) << "the put never succeeded";
        try {
          AllocationFailureScope failure(failing);
          ASSERT_TRUE(store.folder_put_text("filled", key, "2").ok());
          stored = true;
        } catch (const std::bad_alloc&) {
          ASSERT_EQ(store.folder_len("filled").value(), filled - 1) << "key " << i;
          ASSERT_EQ(store.folder_keys("filled", std::nullopt).value().size(), filled - 1);
          (void)store.folder_read_text("filled", key, [&](std::optional<std::string_view> text) {
            ASSERT_FALSE(text.has_value());
          });
        }
      }
    }
    ASSERT_EQ(store.folder_len("filled").value(), filled);
  }
}

// A copy's table is reserved for what it holds, not for the room its
// original had, and what was moved from keeps no room: a put into either
// fails cleanly at each of its allocations.
TEST(FolderPutAllocationFailure, PutsIntoCopiesAndMovedFromEntriesFailCleanly) {
  FolderEntries original;
  for (std::size_t i = 0; i < 20; ++i) original.put(long_text(i), "1");
  for (std::size_t i = 3; i < 20; ++i) original.erase(long_text(i));
  FolderEntries copy(original);
  FolderEntries assigned;
  assigned = copy;
  FolderEntries moved_to(std::move(original));
  for (FolderEntries* entries : {&copy, &assigned, &original}) {
    const std::size_t size = entries->size();
    bool stored = false;
    for (long failing = 0; !stored; ++failing) {
      ASSERT_LT(failing, 1000) << "the put never succeeded";
      try {
        AllocationFailureScope failure(failing);
        entries->put(long_text(100), "2");
        stored = true;
      } catch (const std::bad_alloc&) {
        ASSERT_EQ(entries->size(), size);
        ASSERT_EQ(entries->find(long_text(100)), nullptr);
        ASSERT_EQ(entries->count_with_prefix(""), size);
      }
    }
    ASSERT_EQ(entries->size(), size + 1);
  }
}

// The table FolderEntries keeps, holding `size` keys long enough for the
// heap in a table reserved for `reserved`, takes the rest up to `reserved`
// with no allocation (so with no growth), each insert following the removal
// of another key, the most removals a table can see between its inserts.
TEST(FolderPutAllocationFailure, InsertsWithinAReservationAllocateNothingWhateverIsRemoved) {
  for (std::size_t reserved : {1, 2, 3, 7, 14, 15, 16, 17, 28, 29, 100, 1000}) {
    for (std::size_t size : {std::size_t{0}, reserved / 2, reserved - 1}) {
      SCOPED_TRACE("reserved " + std::to_string(reserved) + ", holding " + std::to_string(size));
      FolderEntries::Values table;
      table.reserve(reserved);
      std::vector<std::string> keys;  // every key, in the order it goes in
      for (std::size_t i = 0; i < reserved; ++i) keys.push_back(long_text(i));
      for (std::size_t i = 0; i < size; ++i) table.emplace(keys[i], "1");
      std::vector<std::pair<std::string, std::string>> ready;
      for (std::size_t i = size; i < reserved; ++i) ready.emplace_back(keys[i], "1");
      const std::size_t capacity = table.capacity();
      bool allocated = false;
      {
        AllocationFailureScope failure(0);
        std::size_t removed = 0;
        try {
          for (auto& [key, value] : ready) {
            if (!table.empty()) table.erase(std::string_view(keys[removed++]));
            table.emplace(std::move(key), std::move(value));
          }
        } catch (const std::bad_alloc&) {
        }
        allocated = !allocation_failure_pending();
      }
      EXPECT_FALSE(allocated);
      EXPECT_EQ(table.capacity(), capacity);
    }
  }
}

}  // namespace
}  // namespace qel::testing
