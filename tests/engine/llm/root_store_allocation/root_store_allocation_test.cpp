// Parsing root certificates when memory runs out: every failed allocation,
// OpenSSL's own included, fails the parse with std::bad_alloc, and a store
// that is made holds every certificate of the text. A store missing some
// would fail, for the life of the process, every connection whose peer
// chains to one of them.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <memory>
#include <new>
#include <string>

#include "engine/llm/client/root_store.h"
#include "engine/llm/root_store_support.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::installed_certificates;
using testing::Reach;

TEST(RootStoreAllocationFailure, AStoreIsWholeOrNotMade) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  for (const testing::PemText& text : testing::pem_texts()) {
    SCOPED_TRACE(text.pem);
    ASSERT_EQ(installed_certificates(*RootStore::from_pem(text.pem)), text.certificates);
    long failed = 0;
    for (long succeeding = 0;; ++succeeding) {
      SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
      std::shared_ptr<const RootStore> roots;
      bool struck = false;
      {
        AllocationFailureScope scope(succeeding, Reach::with_c_library);
        try {
          roots = RootStore::from_pem(text.pem);
        } catch (const std::bad_alloc&) {
          ++failed;
          continue;
        }
        struck = !testing::allocation_failure_pending();
      }
      ASSERT_EQ(installed_certificates(*roots), text.certificates);
      EXPECT_EQ(ERR_peek_error(), 0UL);  // nothing left behind for a later failure
      if (!struck) break;  // the parse needed fewer allocations
    }
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace qel
