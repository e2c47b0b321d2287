#pragma once
// A content identifier in 48 bytes instead of a Cid's 96: the kernel's
// identifiers are version 1 over a 32-byte SHA-256 digest (or the default
// CID), which need only the digest and the codec. Any other identifier is
// kept whole behind a pointer, so every Cid packs and unpacks exactly.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/cid/cid.h"

namespace qel {

class PackedCid {
 public:
  PackedCid() = default;  // the default CID
  explicit PackedCid(const Cid& cid) {
    if (cid == Cid()) return;
    if (cid.version == 1 && cid.hash.code == kHashSha256 && cid.hash.size == 32 &&
        cid.codec <= UINT32_MAX) {
      form_ = Form::Sha256V1;
      codec_ = static_cast<uint32_t>(cid.codec);
      std::memcpy(digest_.data(), cid.hash.digest.data(), digest_.size());
      return;
    }
    form_ = Form::Other;
    other_ = std::make_unique<Cid>(cid);
  }
  PackedCid(const PackedCid& other)
      : digest_(other.digest_), codec_(other.codec_), form_(other.form_),
        other_(other.other_ ? std::make_unique<Cid>(*other.other_) : nullptr) {}
  PackedCid& operator=(const PackedCid& other) {
    if (this != &other) *this = PackedCid(other);
    return *this;
  }
  PackedCid(PackedCid&&) noexcept = default;
  PackedCid& operator=(PackedCid&&) noexcept = default;

  Cid cid() const {
    switch (form_) {
      case Form::Default: return Cid();
      case Form::Sha256V1: {
        Cid cid;
        cid.codec = codec_;
        cid.hash.code = kHashSha256;
        cid.hash.size = 32;
        std::memcpy(cid.hash.digest.data(), digest_.data(), digest_.size());
        return cid;
      }
      case Form::Other: break;
    }
    return *other_;
  }

  // Equal to std::hash<Cid> of the unpacked identifier.
  std::size_t hash() const {
    if (form_ == Form::Sha256V1) {
      uint64_t prefix;
      std::memcpy(&prefix, digest_.data(), sizeof prefix);
      return static_cast<std::size_t>(prefix);
    }
    return std::hash<Cid>{}(cid());
  }

  bool is_default() const { return form_ == Form::Default; }

  // Compares without unpacking.
  bool same_as(const Cid& cid) const {
    switch (form_) {
      case Form::Default: return cid == Cid();
      case Form::Sha256V1:
        return cid.version == 1 && cid.codec == codec_ && cid.hash.code == kHashSha256 &&
               cid.hash.size == 32 &&
               std::memcmp(cid.hash.digest.data(), digest_.data(), digest_.size()) == 0;
      case Form::Other: break;
    }
    return *other_ == cid;
  }

  friend bool operator==(const PackedCid& a, const PackedCid& b) {
    if (a.form_ != b.form_) return false;
    switch (a.form_) {
      case Form::Default: return true;
      case Form::Sha256V1: return a.codec_ == b.codec_ && a.digest_ == b.digest_;
      case Form::Other: break;
    }
    return *a.other_ == *b.other_;
  }

 private:
  enum class Form : uint8_t { Default, Sha256V1, Other };

  std::array<uint8_t, 32> digest_{};
  uint32_t codec_ = 0;
  Form form_ = Form::Default;
  std::unique_ptr<Cid> other_;  // Form::Other only
};

}  // namespace qel
