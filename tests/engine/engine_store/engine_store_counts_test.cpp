// Counting what an engine store holds, also when a listing fails.
#include "engine/engine_store/engine_store_counts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_store/in_memory_engine_store.h"
#include "mock_engine_store.h"

namespace qel::testing {
namespace {

using ::testing::InSequence;
using ::testing::Return;

// Two folders are expected from one create_folder and two writes: "b" comes into being with its
// first write, and the second only adds an entry to it.
TEST(EngineStoreCounts, CountsFoldersToolsAndPolicies) {
  InMemoryEngineStore s;
  EngineStoreCounts counts = count_engine_store(s).value();
  EXPECT_EQ(counts.folders, 0u);
  EXPECT_EQ(counts.tools, 0u);
  EXPECT_EQ(counts.policies, 0u);

  ASSERT_TRUE(s.create_folder("a", FolderOwner{}, "").ok());
  ASSERT_TRUE(s.folder_put("b", "k", 1).ok());
  ASSERT_TRUE(s.folder_put("b", "l", 1).ok());
  ToolRecord t;
  t.key = "t";
  ASSERT_TRUE(s.put_tool(t).ok());
  for (const char* key : {"p", "q", "r"}) {
    PolicyRecord p;
    p.key = key;
    ASSERT_TRUE(s.put_policy(p).ok());
  }
  counts = count_engine_store(s).value();
  EXPECT_EQ(counts.folders, 2u);
  EXPECT_EQ(counts.tools, 1u);
  EXPECT_EQ(counts.policies, 3u);
}

// Which listing fails; those after it are not made.
struct FailureCase {
  // Also decides how many listings succeed first: with 2, folders and tools are both listed before
  // the policies fail.
  int failing;  // 0 folders, 1 tools, 2 policies
  const char* text;
};

TEST(EngineStoreCounts, FirstFailingListingFailsTheCount) {
  for (const FailureCase& c : {FailureCase{0, "folders unreadable"},
                               FailureCase{1, "tools unreadable"},
                               FailureCase{2, "policies unreadable"}}) {
    // A fresh mock per case, so its expectations are checked when it goes out of scope at the end
    // of each round.
    MockEngineStore store;
    // Makes the expectations below binding in the order they are written: folders, then tools,
    // then policies.
    InSequence order;
    if (c.failing == 0) {
      EXPECT_CALL(store, list_folders(std::optional<FolderOwner>()))
          .WillOnce(Return(EngineStore::Result<std::vector<FolderInfo>>::failure(c.text)));
    } else {
      // The listings before the failing one return items, yet the count must end as a failure and
      // not as a partial total such as 2 folders.
      EXPECT_CALL(store, list_folders(std::optional<FolderOwner>()))
          .WillOnce(Return(std::vector<FolderInfo>(2)));
      if (c.failing == 1) {
        EXPECT_CALL(store, list_tools())
            .WillOnce(Return(EngineStore::Result<std::vector<ToolRecord>>::failure(c.text)));
      } else {
        EXPECT_CALL(store, list_tools()).WillOnce(Return(std::vector<ToolRecord>(1)));
        EXPECT_CALL(store, list_policies())
            .WillOnce(Return(EngineStore::Result<std::vector<PolicyRecord>>::failure(c.text)));
      }
    }
    const EngineStoreResult<EngineStoreCounts> counts = count_engine_store(store);
    ASSERT_FALSE(counts.ok()) << c.text;
    // The error text of the failing listing is passed on unchanged.
    EXPECT_EQ(counts.error(), c.text);
  }
}

}  // namespace
}  // namespace qel::testing
