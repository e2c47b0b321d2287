/*
 * Checks the JSON form of ScittReceipt: what an absent `receipt_cid` looks like, that written
 * receipts read back equal, and which errors bad documents give. The documents come from a helper
 * that takes extra leading members and the text of the inclusion proof, so each case changes one
 * thing in an otherwise valid receipt.
 */
#include "core/records/memory/scitt_receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::read_ok;
using testing::read_outcome;

// Gives the text of an array of n nines; numbers(2) is [9,9] and numbers(0) is [].
std::string numbers(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += i ? ",9" : "9";
  return out + "]";
}

const std::string kRoot = numbers(32);

std::string receipt_json(const std::string& extra = "", const std::string& proof = "[]") {
  // `extra` needs its own trailing comma. Being first, a bad value in it is reported before the
  // repeated key further on is reached.
  return "{" + extra + R"("receipt_id":"r","statement_id":"s","log_entry":3,"tree_root":)" +
         kRoot + R"(,"tree_size":8,"inclusion_proof":)" + proof + R"(,"registered_at":-1})";
}

TEST(ScittReceiptJson, AbsentIdentifierAndRoundTrip) {
  const ScittReceipt r = read_ok<ScittReceipt>(receipt_json());
  EXPECT_FALSE(r.receipt_cid);
  EXPECT_EQ(r.registered_at, -1);
  EXPECT_TRUE(r.inclusion_proof.empty());
  EXPECT_EQ(read_ok<ScittReceipt>(receipt_json(R"("receipt_cid":null,)")), r);
  const std::string written = to_json(r);
  EXPECT_TRUE(written.ends_with(R"("inclusion_proof":[],"registered_at":-1,"receipt_cid":null})"));
  EXPECT_EQ(read_ok<ScittReceipt>(written), r);

  ScittReceipt full = r;
  full.inclusion_proof = {Root32{}, Root32{1}};
  // A default Cid is a present identifier and must not read back as absent.
  full.receipt_cid = Cid{};
  EXPECT_EQ(read_ok<ScittReceipt>(to_json(full)), full);
}

TEST(ScittReceiptJson, ReadingCases) {
  // Seven elements, up to `registered_at`. Leaving out the `receipt_cid` key is fine in an object,
  // but here its place must be filled, if only with null.
  const std::string positional7 =
      R"(["r","s",3,)" + kRoot + R"(,8,[],-1)";
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"{}", "missing field `receipt_id`"},
      {R"({"receipt_id":"r","statement_id":"s","log_entry":3,"tree_root":)" + kRoot +
           R"(,"tree_size":8,"inclusion_proof":[]})",
       "missing field `registered_at`"},
      {receipt_json("", "[" + numbers(31) + "]"), "invalid length 31, expected an array of length 32"},
      {receipt_json("", "[" + numbers(33) + "]"), "trailing characters"},
      {receipt_json(R"("log_entry":-1,)"), "invalid value: integer `-1`, expected u64"},
      {receipt_json(R"("receipt_id":"x",)"), "duplicate field `receipt_id`"},
      {receipt_json(R"("receipt_cid":[3,0,0,0],)"), "Failed to deserialize CID: Unrecognized CID version"},
      {positional7 + "]", "invalid length 7, expected struct ScittReceipt with 8 elements"},
      {positional7 + ",null]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<ScittReceipt>(c.json), c.message) << c.json;
}

}  // namespace
}  // namespace qel
