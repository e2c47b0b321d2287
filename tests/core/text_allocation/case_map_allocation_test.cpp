// Lower-casing a text when memory runs out, from the process's first
// mapping on, which opens ICU's case map: every failed allocation, ICU's
// own included (it reports those as U_MEMORY_ALLOCATION_ERROR), reads as
// std::bad_alloc, and a mapping that completes is whole.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/text/unicode_text.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::Reach;

TEST(CaseMapAllocationFailure, EveryFailedAllocationReadsAsOutOfMemory) {
  // Long enough to be mapped by ICU, not by the ASCII path alone.
  const std::string text = "\xC3\x80 Gr\xC3\x9C\xC3\x9F " + std::string(300, 'Q');
  const std::string expected = "\xC3\xA0 gr\xC3\xBC\xC3\x9F " + std::string(300, 'q');
  long failed = 0;
  for (long succeeding = 0;; ++succeeding) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
    AllocationFailureScope scope(succeeding, Reach::with_c_library);
    std::string lowered;
    try {
      lowered = to_lower(text);
    } catch (const std::bad_alloc&) {
      ++failed;
      continue;
    }
    // A mapping that completes is whole, whether or not the failure struck.
    ASSERT_EQ(lowered, expected);
    if (testing::allocation_failure_pending()) break;  // it needed fewer
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace qel
