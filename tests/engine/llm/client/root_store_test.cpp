#include "engine/llm/client/root_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "engine/llm/installed_certificates.h"
#include "support/fake_provider_process.h"

namespace qel {
namespace {

using testing::installed_certificates;

TEST(RootStoreTest, EmbeddedBundleIsParsedOncePerProcess) {
  const auto first = RootStore::embedded();
  EXPECT_EQ(RootStore::embedded().get(), first.get());
  EXPECT_GT(installed_certificates(*first), 50U);  // the Debian bundle holds well over 100
}

TEST(RootStoreTest, EveryCertificateOfThePemTextIsKept) {
  const auto a = testing::make_self_signed_certificate("IP:127.0.0.1");
  const auto b = testing::make_self_signed_certificate("DNS:other.test");
  struct Case {
    std::string pem;
    std::size_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"not a certificate", 0},
      {a.cert_pem, 1},
      {"# comment line\n" + a.cert_pem + "\ntext between\n" + b.cert_pem, 2},
      {a.cert_pem + a.cert_pem, 1},  // the same one twice
      // A block that cannot be read is a fault of the text, not a want of
      // memory: nothing of it is kept.
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 0},
      {a.cert_pem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(installed_certificates(*RootStore::from_pem(c.pem)), c.expected) << c.pem;
}

}  // namespace
}  // namespace qel
