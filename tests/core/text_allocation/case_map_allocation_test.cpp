// Case mapping when memory runs out, from the process's first mapping on,
// which opens ICU's case map: every failed allocation, ICU's own included
// (it reports those as U_MEMORY_ALLOCATION_ERROR) where the build lets the C
// library's be failed, reads as std::bad_alloc, and a mapping that
// completes is whole.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

#include "core/text/unicode_text.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::Reach;

TEST(CaseMapAllocationFailure, EveryFailedAllocationReadsAsOutOfMemory) {
  // Long enough to be mapped by ICU, not by the ASCII path alone. The first
  // row's first call opens the case map.
  const std::string text = "\xC3\x80 Gr\xC3\x9C\xC3\x9F " + std::string(300, 'Q');
  struct Case {
    const char* name;
    std::string (*map)(std::string_view);
    std::string expected;
  };
  const Case cases[] = {
      {"to_lower", &to_lower, "\xC3\xA0 gr\xC3\xBC\xC3\x9F " + std::string(300, 'q')},
      {"to_upper", &to_upper, "\xC3\x80 GR\xC3\x9CSS " + std::string(300, 'Q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long failed = 0;
    for (long succeeding = 0;; ++succeeding) {
      SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
      AllocationFailureScope scope(succeeding, Reach::with_c_library);
      std::string mapped;
      try {
        mapped = c.map(text);
      } catch (const std::bad_alloc&) {
        ++failed;
        continue;
      }
      // A mapping that completes is whole, whether or not the failure struck.
      ASSERT_EQ(mapped, c.expected);
      if (testing::allocation_failure_pending()) break;  // it needed fewer
    }
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace qel
