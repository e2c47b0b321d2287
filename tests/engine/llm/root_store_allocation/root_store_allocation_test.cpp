// Parsing root certificates when memory runs out: every failed allocation,
// OpenSSL's own included, fails the parse with std::bad_alloc, and a store
// that is made verifies a leaf of every root of the text. A store missing a
// root, or holding one OpenSSL could not finish reading, would fail, for the
// life of the process, every connection whose peer chains to it. However the
// parse ends, OpenSSL's error queue holds what the caller left there.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "engine/llm/client/root_store.h"
#include "engine/llm/root_store_support/root_store_support.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::installed_certificates;
using testing::Reach;
using testing::verifies;

TEST(RootStoreAllocationFailure, AStoreVerifiesEveryRootOrIsNotMade) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  for (const testing::PemText& text : testing::pem_texts()) {
    SCOPED_TRACE(text.pem);
    for (const unsigned long queued : {0UL, testing::kCallersError}) {
      SCOPED_TRACE(queued == 0 ? "the caller's queue empty" : "an entry in the caller's queue");
      long failed = 0;
      for (long succeeding = 0;; ++succeeding) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
        if (queued != 0) testing::queue_callers_error();
        std::shared_ptr<const RootStore> roots;
        bool struck = false;
        {
          AllocationFailureScope scope(succeeding, Reach::with_c_library);
          try {
            roots = RootStore::from_pem(text.pem);
          } catch (const std::bad_alloc&) {
          }
          struck = !testing::allocation_failure_pending();
        }
        ASSERT_TRUE(testing::queue_held_only(queued));
        if (!struck) {  // the parse needed fewer allocations
          // Under entries of the caller's, the parse's own cannot be read: a
          // text it cannot read is taken for a want of memory.
          ASSERT_EQ(roots == nullptr, queued != 0 && !text.readable);
          break;
        }
        if (!roots) {
          ++failed;
          continue;
        }
        ASSERT_EQ(installed_certificates(*roots), text.certificates);
        for (const testing::Certificate& leaf : text.leaves) ASSERT_TRUE(verifies(*roots, leaf));
      }
      EXPECT_GT(failed, 0);
    }
  }
}

}  // namespace
}  // namespace qel
