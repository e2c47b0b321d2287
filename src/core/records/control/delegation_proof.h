/*
 * Holds delegation records as plain values and describes their JSON fields. Each struct is paired
 * with a RecordSchema whose table binds key names to members, and a chain nests its proofs through
 * the vector member. A new member needs a table entry as well, or the schema will not know of it.
 */
#pragma once
// A delegation of authority from an issuer to a subject, and an ordered chain
// of such proofs. Stored data only: nothing in the system checks them.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct DelegationProof {
  std::string proof_cid;
  std::string issuer;
  std::string subject;
  std::vector<std::string> allowed_actions;
  std::vector<std::string> allowed_resources;
  // A plain integer cannot express absence, so 0 is an ordinary value here, unlike the optional
  // members below.
  int64_t expires_at = 0;
  std::optional<std::string> parent_proof_cid;
  std::optional<std::string> signature;
  int64_t issued_at = 0;
  bool revoked = false;

  bool operator==(const DelegationProof&) const = default;
};

// Equality compares the proofs position by position, so the same proofs in another order form a
// different chain.
struct DelegationChain {
  std::vector<DelegationProof> proofs;
  std::string chain_cid;

  bool operator==(const DelegationChain&) const = default;
};

template <>
struct RecordSchema<DelegationProof> {
  static constexpr std::string_view name = "DelegationProof";
  static const auto& fields() {
    // Built once, on the first call, and then shared by reference. Of these fields only revoked
    // carries or_default.
    static const auto f = std::make_tuple(
        field("proof_cid", &DelegationProof::proof_cid),
        field("issuer", &DelegationProof::issuer),
        field("subject", &DelegationProof::subject),
        field("allowed_actions", &DelegationProof::allowed_actions),
        field("allowed_resources", &DelegationProof::allowed_resources),
        field("expires_at", &DelegationProof::expires_at),
        field("parent_proof_cid", &DelegationProof::parent_proof_cid)
            .written_when_present(),
        field("signature", &DelegationProof::signature).written_when_present(),
        field("issued_at", &DelegationProof::issued_at),
        field("revoked", &DelegationProof::revoked).or_default());
    return f;
  }
};

template <>
struct RecordSchema<DelegationChain> {
  static constexpr std::string_view name = "DelegationChain";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("proofs", &DelegationChain::proofs),
        field("chain_cid", &DelegationChain::chain_cid));
    return f;
  }
};

}  // namespace qel
