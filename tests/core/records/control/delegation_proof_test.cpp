/*
 * Checks how delegation proofs and chains of them are read from and written to JSON. Proof tests
 * start from a text with just the required keys or from short arrays, and show which fields may be
 * absent, which are then left out of the output, and which error each bad document gives. The
 * chain tests nest such proofs to show that their order and their errors carry through.
 */
#include "core/records/control/delegation_proof.h"

#include <gtest/gtest.h>

#include <string>

#include "control_test_util.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::rewrite;

// The seven required keys, in reverse of the declaration order. The expiry is negative and earlier
// than the issue time, and still reads: no relation between the two times is checked on reading.
constexpr std::string_view kRequired =
    R"({"issued_at":1,"expires_at":-9,"allowed_resources":[],"allowed_actions":["read"],)"
    R"("subject":"s","issuer":"i","proof_cid":"bafy"})";

TEST(DelegationProofTest, OptionalKeysAreWrittenOnlyWhenPresent) {
  DelegationProof p = read_ok<DelegationProof>(kRequired);
  EXPECT_FALSE(p.parent_proof_cid.has_value());
  EXPECT_FALSE(p.signature.has_value());
  EXPECT_FALSE(p.revoked);
  EXPECT_EQ(p.expires_at, -9);
  EXPECT_EQ(to_json(p),
            R"({"proof_cid":"bafy","issuer":"i","subject":"s","allowed_actions":["read"],)"
            R"("allowed_resources":[],"expires_at":-9,"issued_at":1,"revoked":false})");
  p.parent_proof_cid = "parent";
  // An empty signature counts as present, so it is written as `""` rather than dropped.
  p.signature = "";
  p.revoked = true;
  const std::string full = to_json(p);
  // Optional keys take their declared places, before `issued_at`, instead of being added at the
  // end.
  EXPECT_EQ(full,
            R"({"proof_cid":"bafy","issuer":"i","subject":"s","allowed_actions":["read"],)"
            R"("allowed_resources":[],"expires_at":-9,"parent_proof_cid":"parent",)"
            R"("signature":"","issued_at":1,"revoked":true})");
  EXPECT_EQ(read_ok<DelegationProof>(full), p);
  // A null for either optional key reads as absent, and writing then drops the key.
  EXPECT_EQ(rewrite<DelegationProof>(R"({"parent_proof_cid":null,"signature":null,)" +
                                     std::string(kRequired.substr(1))),
            to_json(read_ok<DelegationProof>(kRequired)));
}

TEST(DelegationProofTest, ReadErrors) {
  const std::string len = "expected struct DelegationProof with 10 elements";
  // Duplicates and wrong types are reported when met, before missing fields are looked for, so
  // those rows can omit the required keys. With six array elements the two optional positions are
  // skipped as absent and the ninth, `issued_at`, is the one missing, so the length given is 8
  // with or without the two nulls. Nine elements are enough, since `revoked` defaults.
  expect_outcomes<DelegationProof>({
      {R"({"proof_cid":"c","issuer":"i","subject":"s","allowed_actions":[],)"
       R"("allowed_resources":[],"expires_at":1})",
       "missing field `issued_at`"},
      {R"({"issued_at":1})", "missing field `proof_cid`"},
      {R"({"issuer":"a","issuer":"a"})", "duplicate field `issuer`"},
      {R"({"revoked":null})", "invalid type: null, expected a boolean"},
      {R"({"expires_at":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"(["c","i","s",[],[]])", "invalid length 5, " + len},
      {R"(["c","i","s",[],[],1])", "invalid length 8, " + len},
      {R"(["c","i","s",[],[],1,null,null])", "invalid length 8, " + len},
      {R"(["c","i","s",[],[],1,null,null,2])", ""},
      {R"(["c","i","s",[],[],1,"p","sig",2,true])", ""},
      {R"(["c","i","s",[],[],1,"p","sig",2,true,3])", "trailing characters"},
  });
}

TEST(DelegationChainTest, ProofsKeepTheirOrder) {
  const std::string proof_a =
      R"({"proof_cid":"a","issuer":"i","subject":"s","allowed_actions":[],)"
      R"("allowed_resources":[],"expires_at":0,"issued_at":0,"revoked":false})";
  const std::string proof_b =
      R"({"proof_cid":"b","issuer":"i","subject":"s","allowed_actions":[],)"
      R"("allowed_resources":[],"expires_at":0,"signature":"x","issued_at":0,"revoked":false})";
  // Both proofs are already in written form, one without optional keys and one with just a
  // signature, so the output must equal this input byte for byte.
  const std::string chain = R"({"proofs":[)" + proof_a + "," + proof_b + R"(],"chain_cid":"c"})";
  const DelegationChain c = read_ok<DelegationChain>(chain);
  ASSERT_EQ(c.proofs.size(), 2u);
  EXPECT_EQ(c.proofs[1].proof_cid, "b");
  EXPECT_EQ(to_json(c), chain);
  EXPECT_EQ(rewrite<DelegationChain>(R"({"chain_cid":"","proofs":[]})"),
            R"({"proofs":[],"chain_cid":""})");
}

TEST(DelegationChainTest, ReadErrors) {
  // The proofs in one list may mix array and object form. The nine-element first proof reads, and
  // the second one's missing `issuer` becomes the error of the whole chain. An empty list of
  // proofs is accepted, as the last row shows.
  expect_outcomes<DelegationChain>({
      {R"({})", "missing field `proofs`"},
      {R"({"proofs":[]})", "missing field `chain_cid`"},
      {R"({"proofs":null,"chain_cid":"c"})", "invalid type: null, expected a sequence"},
      {R"({"proofs":[],"chain_cid":null})", "invalid type: null, expected a string"},
      {R"({"proofs":[],"proofs":[]})", "duplicate field `proofs`"},
      {R"({"proofs":[["a","i","s",[],[],0,null,null,0],)"
       R"({"proof_cid":"b","subject":"s","allowed_actions":[],"allowed_resources":[],)"
       R"("expires_at":0,"issued_at":0}],"chain_cid":"c"})",
       "missing field `issuer`"},
      {R"([[]])", "invalid length 1, expected struct DelegationChain with 2 elements"},
      {R"([[],"c"])", ""},
  });
}

}  // namespace
}  // namespace qel
