#include "engine/llm/client/root_store.h"

#include <gtest/gtest.h>

#include "engine/llm/root_store_support.h"

namespace qel {
namespace {

using testing::installed_certificates;

TEST(RootStoreTest, EmbeddedBundleIsParsedOncePerProcess) {
  const auto first = RootStore::embedded();
  EXPECT_EQ(RootStore::embedded().get(), first.get());
  EXPECT_GT(installed_certificates(*first), 50U);  // the Debian bundle holds well over 100
}

TEST(RootStoreTest, EveryCertificateOfThePemTextIsKept) {
  for (const testing::PemText& text : testing::pem_texts())
    EXPECT_EQ(installed_certificates(*RootStore::from_pem(text.pem)), text.certificates)
        << text.pem;
}

}  // namespace
}  // namespace qel
