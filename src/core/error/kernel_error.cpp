/*
 * Builds error values through one named function per kind and renders them as display text. The
 * constructor is private, so these functions decide which fields a kind fills: a text, one or two
 * numbers, or nothing. to_string then reads back just the fields that its kind has set, which
 * means a factory and its case must change together.
 */
#include "core/error/kernel_error.h"

#include <utility>

namespace qel {

KernelError KernelError::cid_computation(std::string text) {
  return {KernelErrorKind::CidComputation, std::move(text)};
}
KernelError KernelError::codec(std::string text) {
  return {KernelErrorKind::Codec, std::move(text)};
}
// The lengths go into the two number fields in this order: invalid_hash(32, 20) displays "Invalid
// hash: expected 32 bytes, got 20".
KernelError KernelError::invalid_hash(uint64_t expected, uint64_t actual) {
  return {KernelErrorKind::InvalidHash, {}, expected, actual};
}
KernelError KernelError::signature_verification() {
  return {KernelErrorKind::SignatureVerification, {}};
}
// The block number shares its field with the expected length of InvalidHash, so check kind()
// before calling block() or expected().
KernelError KernelError::chain_broken(uint64_t block, std::string text) {
  return {KernelErrorKind::ChainBroken, std::move(text), block};
}
KernelError KernelError::merkle_proof() {
  return {KernelErrorKind::MerkleProof, {}};
}
KernelError KernelError::store(std::string text) {
  return {KernelErrorKind::Store, std::move(text)};
}
KernelError KernelError::not_found(std::string text) {
  return {KernelErrorKind::NotFound, std::move(text)};
}
KernelError KernelError::invalid_state(std::string text) {
  return {KernelErrorKind::InvalidState, std::move(text)};
}

std::string KernelError::to_string() const {
  switch (kind_) {
    case KernelErrorKind::CidComputation:
      return "CID computation failed: " + text_;
    case KernelErrorKind::Codec:
      return "Codec error: " + text_;
    case KernelErrorKind::InvalidHash:
      return "Invalid hash: expected " + std::to_string(first_) +
             " bytes, got " + std::to_string(second_);
    case KernelErrorKind::SignatureVerification:
      return "Signature verification failed";
    case KernelErrorKind::ChainBroken:
      return "Block chain broken at block " + std::to_string(first_) + ": " +
             text_;
    case KernelErrorKind::MerkleProof:
      return "Merkle proof verification failed";
    case KernelErrorKind::Store:
      return "Store error: " + text_;
    case KernelErrorKind::NotFound:
      return "Not found: " + text_;
    case KernelErrorKind::InvalidState:
      return "Invalid state: " + text_;
  }
  // Reached only if kind_ matches no case. With no default label, compilers can warn when a new
  // kind lacks one.
  return {};
}

}  // namespace qel
