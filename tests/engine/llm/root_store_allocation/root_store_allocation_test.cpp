// Parsing root certificates when memory runs out: one allocation failing,
// every allocation from one on, and every allocation of one size (as when
// the allocator's blocks of that size run out). A parse that fails throws
// std::bad_alloc (or, for a root it could not finish reading without OpenSSL
// saying why, UnusableRootCertificate); a store that is made verifies a leaf
// of every root of the text as a TLS client does. A store missing a root, or
// holding one OpenSSL could not finish reading, would fail, for the life of
// the process, every connection whose peer chains to it. However the parse
// ends, OpenSSL's error queue holds what the caller left there.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/llm/client/root_store.h"
#include "engine/llm/root_store_support/root_store_support.h"
#include "support/allocation/failing_allocator.h"

namespace qel {
namespace {

using testing::installed_certificates;
using testing::Reach;
using testing::verifies;

// What a parse of `pem` gives (a null store when it throws) while a failure
// asked for is in force, with whether the failure struck.
struct Parse {
  std::shared_ptr<const RootStore> roots;
  bool struck = false;
};

Parse parse(const std::string& pem) {
  Parse made;
  try {
    made.roots = RootStore::from_pem(pem);
  } catch (const std::bad_alloc&) {
  } catch (const UnusableRootCertificate&) {
  }
  made.struck = !testing::allocation_failure_pending();
  return made;
}

// Whether a store made from `text` holds all of it: each of its certificates,
// and a leaf of each of its roots verifies.
::testing::AssertionResult holds_whole(const RootStore& roots, const testing::PemText& text) {
  if (installed_certificates(roots) != text.certificates)
    return ::testing::AssertionFailure() << installed_certificates(roots) << " certificates";
  for (std::size_t i = 0; i < text.leaves.size(); ++i) {
    if (!verifies(roots, text.leaves[i]))
      return ::testing::AssertionFailure() << "the leaf of root " << i << " does not verify";
  }
  return ::testing::AssertionSuccess();
}

TEST(RootStoreAllocationFailure, OneFailedAllocation) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  for (const testing::PemText& text : testing::pem_texts()) {
    SCOPED_TRACE(text.pem);
    for (const unsigned long queued : {0UL, testing::kCallersError}) {
      SCOPED_TRACE(queued == 0 ? "the caller's queue empty" : "an entry in the caller's queue");
      long failed = 0;
      for (long succeeding = 0;; ++succeeding) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
        if (queued != 0) testing::queue_callers_error();
        Parse parsed;
        {
          const testing::AllocationFailureScope scope(succeeding, Reach::with_c_library);
          parsed = parse(text.pem);
        }
        ASSERT_TRUE(testing::queue_held_only(queued));
        if (!parsed.struck) {  // the parse needed fewer allocations
          // Under entries of the caller's, the parse's own cannot be read: a
          // text it cannot read is taken for a want of memory.
          ASSERT_EQ(parsed.roots == nullptr, (queued != 0 && !text.readable) || !text.usable);
          break;
        }
        if (!parsed.roots) {
          ++failed;
          continue;
        }
        ASSERT_TRUE(holds_whole(*parsed.roots, text));
      }
      EXPECT_GT(failed, 0);
    }
  }
}

// The text of both new roots, one with an RSA key and one with an EC key.
testing::PemText two_roots() {
  for (testing::PemText& text : testing::pem_texts()) {
    if (text.certificates == 2 && text.leaves.size() == 2 && text.usable) return text;
  }
  throw std::logic_error("no text of two roots");
}

TEST(RootStoreAllocationFailure, EveryAllocationFromOneOnFailing) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  const testing::PemText text = two_roots();
  long failed = 0;
  for (long succeeding = 0;; ++succeeding) {
    SCOPED_TRACE("allocations before the failures: " + std::to_string(succeeding));
    Parse parsed;
    {
      const testing::AllocationFailureScope scope(succeeding, Reach::with_c_library,
                                                  testing::Failing::from_then_on);
      parsed = parse(text.pem);
    }
    ASSERT_TRUE(testing::queue_held_only(0));
    if (!parsed.struck) {
      ASSERT_NE(parsed.roots, nullptr);
      break;
    }
    if (!parsed.roots) {
      ++failed;
      continue;
    }
    ASSERT_TRUE(holds_whole(*parsed.roots, text));
  }
  EXPECT_GT(failed, 0);
}

TEST(RootStoreAllocationFailure, EveryAllocationOfOneSizeFailing) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  const testing::PemText text = two_roots();
  ASSERT_NE(RootStore::from_pem(text.pem), nullptr);  // OpenSSL's one-time set-up done
  std::vector<std::size_t> sizes;
  {
    const testing::AllocationSizes asked(Reach::with_c_library);
    ASSERT_NE(RootStore::from_pem(text.pem), nullptr);
    sizes = asked.distinct();
  }
  ASSERT_GT(sizes.size(), 10U);
  long failed = 0;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("every allocation of " + std::to_string(size) + " bytes failing");
    Parse parsed;
    {
      const testing::AllocationSizeFailureScope scope(size, Reach::with_c_library);
      parsed = parse(text.pem);
    }
    ASSERT_TRUE(testing::queue_held_only(0));
    // OpenSSL caches some of what it allocates: a size a parse asked for
    // may not be asked for again.
    if (!parsed.roots) {
      ++failed;
      continue;
    }
    EXPECT_TRUE(holds_whole(*parsed.roots, text));
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace qel
