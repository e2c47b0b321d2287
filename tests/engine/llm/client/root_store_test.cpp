#include "engine/llm/client/root_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string_view>

#include "engine/llm/client/embedded_root_certificates.h"
#include "engine/llm/root_store_support/root_store_support.h"

namespace qel {
namespace {

using testing::installed_certificates;
using testing::verifies;

TEST(RootStoreTest, EmbeddedBundleIsParsedOncePerProcess) {
  const auto first = RootStore::embedded();
  EXPECT_EQ(RootStore::embedded().get(), first.get());
  EXPECT_GT(installed_certificates(*first), 50U);  // the Debian bundle holds well over 100
}

// The embedded bundle is fixed when the module is built: a root of it that
// OpenSSL cannot use would make its parse fail as out of memory in every
// process. A bundle with one fails here instead, naming it.
TEST(RootStoreTest, EveryRootOfTheEmbeddedBundleIsUsable) {
  const std::string_view bundle = embedded_root_certificates();
  std::size_t blocks = 0;
  for (std::size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++blocks;
  try {
    const auto roots = RootStore::from_pem(bundle);
    EXPECT_EQ(installed_certificates(*roots), blocks);
  } catch (const UnusableRootCertificate& unusable) {
    ADD_FAILURE() << unusable.what();
  }
}

TEST(RootStoreTest, EveryCertificateOfThePemTextIsKept) {
  for (const testing::PemText& text : testing::pem_texts()) {
    SCOPED_TRACE(text.pem);
    if (!text.usable) {
      EXPECT_THROW(RootStore::from_pem(text.pem), UnusableRootCertificate);
      continue;
    }
    const auto roots = RootStore::from_pem(text.pem);
    EXPECT_EQ(installed_certificates(*roots), text.certificates);
    for (const testing::Certificate& leaf : text.leaves) EXPECT_TRUE(verifies(*roots, leaf));
  }
}

// OpenSSL's error queue is the calling thread's (Python's ssl and hashlib
// read it next): a parse leaves it as it was, and the store it makes works.
TEST(RootStoreTest, TheCallersErrorQueueIsKept) {
  for (const testing::PemText& text : testing::pem_texts()) {
    SCOPED_TRACE(text.pem);
    EXPECT_TRUE(testing::queue_held_only(0));
    testing::queue_callers_error();
    try {
      const auto roots = RootStore::from_pem(text.pem);
      EXPECT_TRUE(testing::queue_held_only(testing::kCallersError));
      EXPECT_TRUE(text.readable && text.usable);
      for (const testing::Certificate& leaf : text.leaves) EXPECT_TRUE(verifies(*roots, leaf));
    } catch (const std::bad_alloc&) {
      // Under the caller's entries, the parse's own cannot be read: a text
      // with a block that cannot be read is taken for a want of memory.
      EXPECT_TRUE(testing::queue_held_only(testing::kCallersError));
      EXPECT_FALSE(text.readable);
    } catch (const UnusableRootCertificate&) {
      EXPECT_TRUE(testing::queue_held_only(testing::kCallersError));
      EXPECT_FALSE(text.usable);
    }
    try {
      static_cast<void>(RootStore::from_pem(text.pem));
    } catch (const UnusableRootCertificate&) {
      EXPECT_FALSE(text.usable);
    }
    EXPECT_TRUE(testing::queue_held_only(0));
  }
}

}  // namespace
}  // namespace qel
