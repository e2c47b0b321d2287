// Parsing root certificates when memory runs out: every failed allocation,
// OpenSSL's own included, fails the parse with std::bad_alloc, and a store
// that is made holds every certificate of the text. A store missing some
// would fail, for the life of the process, every connection whose peer
// chains to one of them.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "engine/llm/client/root_store.h"
#include "engine/llm/installed_certificates.h"
#include "support/allocation/failing_allocator.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

using testing::AllocationFailureScope;
using testing::installed_certificates;
using testing::Reach;

TEST(RootStoreAllocationFailure, AStoreIsWholeOrNotMade) {
  if (!testing::kFailsCLibraryAllocations) GTEST_SKIP() << "OpenSSL's allocations are not reached";
  const auto a = testing::make_self_signed_certificate("IP:127.0.0.1");
  const auto b = testing::make_self_signed_certificate("DNS:other.test");
  // Texts that leave entries of their own in OpenSSL's error queue (text
  // around the certificates, a certificate given twice) beside a plain one.
  struct Case {
    std::string pem;
    std::size_t certificates;
  };
  const Case cases[] = {
      {a.cert_pem + b.cert_pem, 2},
      {"# two roots\n" + a.cert_pem + "\ntext between\n" + b.cert_pem + "trailing text\n", 2},
      {a.cert_pem + a.cert_pem, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pem);
    ASSERT_EQ(installed_certificates(*RootStore::from_pem(c.pem)), c.certificates);
    long failed = 0;
    for (long succeeding = 0;; ++succeeding) {
      SCOPED_TRACE("allocations before the failure: " + std::to_string(succeeding));
      std::shared_ptr<const RootStore> roots;
      bool struck = false;
      {
        AllocationFailureScope scope(succeeding, Reach::with_c_library);
        try {
          roots = RootStore::from_pem(c.pem);
        } catch (const std::bad_alloc&) {
          ++failed;
          continue;
        }
        struck = !testing::allocation_failure_pending();
      }
      ASSERT_EQ(installed_certificates(*roots), c.certificates);
      EXPECT_EQ(ERR_peek_error(), 0UL);  // nothing left behind for a later failure
      if (!struck) break;  // the parse needed fewer allocations
    }
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace qel
