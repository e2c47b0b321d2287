// Folder puts into the in-memory store with one allocation made during the
// put failing: the first, the second and so on until a put succeeds, into
// folders of sizes on both sides of each point where the hash table grows.
// Every failed put leaves the store as it was, and usable.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/debug/debug_text.h"
#include "core/kernel/kernel_test_access.h"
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
  // Around the sizes where a table of 31, 63 and 127 slots fills up.
  for (std::size_t filled : {1, 2, 15, 16, 17, 23, 24, 25, 26, 27, 28, 48, 49, 50, 55, 56, 57,
                             98, 99, 100, 110, 111, 112}) {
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

}  // namespace
}  // namespace qel::testing
