/*
 * Exercises KernelError through its factory functions and KernelResult through both of its
 * outcomes. A table pairs errors with the kind and the exact text expected, so a change of wording
 * fails here. The other tests read back the numbers and text an error carries, compare errors, and
 * build a KernelResult from a plain value or from an error.
 */
#include "core/error/kernel_error.h"

#include <gtest/gtest.h>

#include "core/error/kernel_result.h"

namespace qel {
namespace {

TEST(KernelError, DisplayTexts) {
  struct Case {
    KernelError error;
    KernelErrorKind kind;
    const char* text;
  };
  // Block 18446744073709551615 is the largest unsigned 64-bit value, so a narrower or signed block
  // number would print differently. The empty detail of invalid_state still leaves the colon and
  // the space after it.
  const Case cases[] = {
      {KernelError::cid_computation("x"), KernelErrorKind::CidComputation,
       "CID computation failed: x"},
      {KernelError::codec("bad map"), KernelErrorKind::Codec,
       "Codec error: bad map"},
      {KernelError::invalid_hash(32, 31), KernelErrorKind::InvalidHash,
       "Invalid hash: expected 32 bytes, got 31"},
      {KernelError::signature_verification(),
       KernelErrorKind::SignatureVerification,
       "Signature verification failed"},
      {KernelError::chain_broken(18446744073709551615u, "gap"),
       KernelErrorKind::ChainBroken,
       "Block chain broken at block 18446744073709551615: gap"},
      {KernelError::merkle_proof(), KernelErrorKind::MerkleProof,
       "Merkle proof verification failed"},
      {KernelError::store("disk full"), KernelErrorKind::Store,
       "Store error: disk full"},
      {KernelError::not_found("pid:000001"), KernelErrorKind::NotFound,
       "Not found: pid:000001"},
      {KernelError::invalid_state(""), KernelErrorKind::InvalidState,
       "Invalid state: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(KernelError, CarriedData) {
  // The two sizes differ so that swapped arguments would show.
  const auto hash = KernelError::invalid_hash(7, 9);
  EXPECT_EQ(hash.expected(), 7u);
  EXPECT_EQ(hash.actual(), 9u);
  const auto chain = KernelError::chain_broken(4, "prev mismatch");
  EXPECT_EQ(chain.block(), 4u);
  EXPECT_EQ(chain.text(), "prev mismatch");
  // Equality takes in the kind as well as the text: the same "a" under codec and store compares
  // unequal.
  EXPECT_EQ(KernelError::codec("a"), KernelError::codec("a"));
  EXPECT_NE(KernelError::codec("a"), KernelError::store("a"));
}

TEST(KernelResult, HoldsValueOrError) {
  KernelResult<int> ok = 5;
  // ASSERT rather than EXPECT, so that a result without a value ends the test before it is
  // dereferenced.
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  KernelResult<int> bad = KernelError::codec("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Codec error: boom");
}

}  // namespace
}  // namespace qel
