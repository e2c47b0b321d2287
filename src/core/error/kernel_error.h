#pragma once
// The error value of the kernel library: one of nine kinds, each with the
// data its display text needs.
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

enum class KernelErrorKind : uint8_t {
  CidComputation,         // "CID computation failed: {text}"
  Codec,                  // "Codec error: {text}"
  InvalidHash,            // "Invalid hash: expected {expected} bytes, got {actual}"
  SignatureVerification,  // "Signature verification failed"
  ChainBroken,            // "Block chain broken at block {block}: {text}"
  MerkleProof,            // "Merkle proof verification failed"
  Store,                  // "Store error: {text}"
  NotFound,               // "Not found: {text}"
  InvalidState,           // "Invalid state: {text}"
};

class KernelError {
 public:
  static KernelError cid_computation(std::string text);
  static KernelError codec(std::string text);
  static KernelError invalid_hash(uint64_t expected, uint64_t actual);
  static KernelError signature_verification();
  static KernelError chain_broken(uint64_t block, std::string text);
  static KernelError merkle_proof();
  static KernelError store(std::string text);
  static KernelError not_found(std::string text);
  static KernelError invalid_state(std::string text);

  KernelErrorKind kind() const { return kind_; }
  // The carried text; empty for the kinds that carry none.
  const std::string& text() const { return text_; }
  // InvalidHash: the expected and actual lengths.
  uint64_t expected() const { return first_; }
  uint64_t actual() const { return second_; }
  // ChainBroken: the block number.
  uint64_t block() const { return first_; }

  // The display text.
  std::string to_string() const;

  friend bool operator==(const KernelError&, const KernelError&) = default;

 private:
  KernelError(KernelErrorKind kind, std::string text, uint64_t first = 0,
              uint64_t second = 0)
      : kind_(kind), text_(std::move(text)), first_(first), second_(second) {}

  KernelErrorKind kind_;
  std::string text_;
  uint64_t first_;
  uint64_t second_;
};

}  // namespace qel
