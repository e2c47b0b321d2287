#pragma once
// Content identifiers (multiformats CIDs).
//
// A `Cid` names content by a version, a multicodec number and a multihash
// (hash function code, digest length, digest). Its forms:
//   binary  version 1: varint version, varint codec, varint hash code, the
//           digest length as one byte, the digest; version 0: the bare
//           SHA-256 multihash (12 20 + 32 bytes).
//   text    version 1: 'b' + lower-case base32 of the binary form, no
//           padding; version 0: base58btc of the binary form, no prefix.
//   JSON    an array of the bytes of the binary form.
//   CBOR    an untagged byte string of the binary form.
// A default-constructed Cid is the default CID (version 1, codec 0, hash
// code 0, empty digest): binary 01 00 00 00, text "baeaaaaa". It marks the
// absence of an identifier.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace qel {

class CborWriter;
class CidResult;

inline constexpr std::size_t kMaxDigestSize = 64;
inline constexpr uint64_t kCodecDagCbor = 0x71;
inline constexpr uint64_t kCodecDagPb = 0x70;
inline constexpr uint64_t kHashSha256 = 0x12;

struct Multihash {
  uint64_t code = 0;
  uint8_t size = 0;  // at most kMaxDigestSize
  std::array<uint8_t, kMaxDigestSize> digest{};  // first `size` bytes used

  std::span<const uint8_t> digest_bytes() const {
    return {digest.data(), size < kMaxDigestSize ? size : kMaxDigestSize};
  }
  // A multihash of `code` over `bytes` (at most kMaxDigestSize of them).
  static Multihash wrap(uint64_t code, std::span<const uint8_t> bytes);

  friend bool operator==(const Multihash& a, const Multihash& b);
};

class Cid {
 public:
  using Result = CidResult;

  uint8_t version = 1;  // 0 or 1
  uint64_t codec = 0;
  Multihash hash;

  // The default CID.
  Cid() = default;
  static Cid new_v1(uint64_t codec, const Multihash& hash);
  // A version-0 identifier: codec 0x70 over a SHA-256 digest.
  static Cid new_v0(std::span<const uint8_t, 32> sha256_digest);

  std::vector<uint8_t> to_bytes() const;
  // Appends the binary form to `out`, avoiding a separate allocation.
  void append_bytes(std::vector<uint8_t>& out) const;
  std::string to_string() const;
  // The text form written at `out`, which has room for kMaxTextSize
  // characters (all ASCII); returns its length. Saves the string's
  // allocation where the text is copied on at once.
  std::size_t write_text(char* out) const;
  static constexpr std::size_t kMaxBinarySize = 3 * 10 + 1 + kMaxDigestSize;
  static constexpr std::size_t kMaxTextSize = 1 + (kMaxBinarySize * 8 + 4) / 5;
  JsonValue to_json() const;  // [1, 113, 18, 32, ...]
  void write_cbor(CborWriter& writer) const;

  // Reads a binary form. Failures, in the order they are checked:
  //   "failed to fill whole buffer"   input ended early
  //   "Failed to decode unsigned varint format"   a varint over 64 bits or
  //                                               not in its shortest form
  //   "Unrecognized CID version"      version above 1
  //   "CIDv0 cannot be specified in CIDv1 format"   version 0 in v1 layout
  //   "Failed to parse multihash"     the multihash of a v1 identifier is
  //                                   malformed, cut short or over 64 bytes
  // The version and codec varints are both read before the version is
  // checked. Bytes after a complete identifier are ignored.
  static CidResult from_bytes(std::span<const uint8_t> bytes);

  // Reads a text form. Anything up to and including the first "/ipfs/" is
  // dropped; fewer than 2 bytes fail with "Input too short"; a 46-byte text
  // starting "Qm" is bare base58btc, any other a multibase text; a text over
  // kMaxCidTextSize bytes or one that does not decode fails with "Failed to
  // parse multihash"; the bytes are then read by from_bytes.
  static CidResult parse(std::string_view text);

  friend bool operator==(const Cid& a, const Cid& b) = default;
};

// Longest text that Cid::parse decodes; base58 decoding is quadratic.
inline constexpr std::size_t kMaxCidTextSize = 4096;

// A Cid or the text of the reason it could not be read.
class CidResult {
 public:
  CidResult(const Cid& cid) : ok_(true), cid_(cid) {}  // NOLINT: implicit
  static CidResult failure(std::string message) {
    CidResult r;
    r.message_ = std::move(message);
    return r;
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Cid& value() const { return cid_; }
  const Cid& operator*() const { return cid_; }
  const Cid* operator->() const { return &cid_; }
  // The failure text; empty on success.
  const std::string& error() const { return message_; }

 private:
  CidResult() = default;
  bool ok_ = false;
  Cid cid_;
  std::string message_;
};

}  // namespace qel

namespace qel {
// A hash of every part of `cid`, for identifiers whose digest is not known
// to be uniform.
std::size_t mixed_cid_hash(const Cid& cid) noexcept;
}  // namespace qel

// A SHA-256 digest is already uniform: its first 8 bytes are the hash.
template <>
struct std::hash<qel::Cid> {
  std::size_t operator()(const qel::Cid& cid) const noexcept {
    if (cid.hash.code == qel::kHashSha256 && cid.hash.size >= 8) {
      uint64_t prefix;
      std::memcpy(&prefix, cid.hash.digest.data(), sizeof prefix);
      return static_cast<std::size_t>(prefix);
    }
    return qel::mixed_cid_hash(cid);
  }
};
