/*
 * Turns content identifiers into their binary, text, JSON and CBOR forms and reads the binary and
 * text forms back. Text and CBOR output go through binary_form, which fills a stack buffer, while
 * to_bytes and to_json go through append_bytes, which fills a vector, so the two must keep the
 * same layout. In the other direction parse decodes text to bytes, from_bytes tells the versions
 * apart and checks lengths, and new_v0 or new_v1 builds the value. Failures come back as a
 * CidResult holding one of the fixed messages.
 */
#include "core/cid/cid.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "core/cbor/cbor_writer.h"
#include "core/cid/multibase.h"
#include "core/cid/varint.h"

namespace qel {
namespace {

constexpr std::string_view kErrFill = "failed to fill whole buffer";
constexpr std::string_view kErrVarint =
    "Failed to decode unsigned varint format";
constexpr std::string_view kErrVersion = "Unrecognized CID version";
constexpr std::string_view kErrV0InV1 =
    "CIDv0 cannot be specified in CIDv1 format";
constexpr std::string_view kErrMultihash = "Failed to parse multihash";
constexpr std::string_view kErrTooShort = "Input too short";

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kV0TextSize = 46;

CidResult fail(std::string_view message) {
  return CidResult::failure(std::string(message));
}

// The binary form is at most three varints, a length byte and the digest:
// built on the stack rather than in a fresh vector.
using BinaryForm = std::array<uint8_t, Cid::kMaxBinarySize>;

// The returned span points into buf, so buf must outlive it. Version 0 gets neither version nor
// codec.
std::span<const uint8_t> binary_form(const Cid& cid, BinaryForm& buf) {
  std::size_t n = 0;
  auto put_varint = [&](uint64_t value) {
    while (value >= 0x80) {
      // Low seven bits go first, with the top bit saying that more follow: 300 becomes ac 02.
      buf[n++] = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    buf[n++] = static_cast<uint8_t>(value);
  };
  if (cid.version != 0) {
    put_varint(cid.version);
    put_varint(cid.codec);
  }
  put_varint(cid.hash.code);
  put_varint(cid.hash.size);
  const auto digest = cid.hash.digest_bytes();
  std::copy(digest.begin(), digest.end(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  n += digest.size();
  return {buf.data(), n};
}

}  // namespace

Multihash Multihash::wrap(uint64_t code, std::span<const uint8_t> bytes) {
  Multihash mh;
  mh.code = code;
  // Input past 64 bytes is cut off without an error, so from_bytes checks the length before it
  // calls this.
  const std::size_t n = std::min(bytes.size(), kMaxDigestSize);
  mh.size = static_cast<uint8_t>(n);
  std::copy_n(bytes.begin(), n, mh.digest.begin());
  return mh;
}

bool operator==(const Multihash& a, const Multihash& b) {
  const auto da = a.digest_bytes();
  const auto db = b.digest_bytes();
  // Array bytes past size take no part, so leftovers there cannot make equal hashes differ.
  return a.code == b.code && a.size == b.size &&
         std::equal(da.begin(), da.end(), db.begin(), db.end());
}

Cid Cid::new_v1(uint64_t codec, const Multihash& hash) {
  Cid cid;
  cid.version = 1;
  cid.codec = codec;
  cid.hash = hash;
  return cid;
}

Cid Cid::new_v0(std::span<const uint8_t, 32> sha256_digest) {
  Cid cid;
  cid.version = 0;
  // The version 0 binary form leaves the codec out, but equality still compares it.
  cid.codec = kCodecDagPb;
  cid.hash = Multihash::wrap(kHashSha256, sha256_digest);
  return cid;
}

void Cid::append_bytes(std::vector<uint8_t>& out) const {
  if (version != 0) {
    write_varint(out, version);
    write_varint(out, codec);
  }
  write_varint(out, hash.code);
  write_varint(out, hash.size);
  const auto digest = hash.digest_bytes();
  out.insert(out.end(), digest.begin(), digest.end());
}

std::vector<uint8_t> Cid::to_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(2 * kMaxVarintBytes + 2 + hash.size);
  append_bytes(out);
  return out;
}

std::size_t Cid::write_text(char* out) const {
  BinaryForm binary;
  const std::span<const uint8_t> bytes = binary_form(*this, binary);
  if (version == 0) {
    const std::string text = base58btc_encode(bytes);
    std::copy(text.begin(), text.end(), out);
    return text.size();
  }
  out[0] = 'b';
  // The encoder returns the end of its output, so the difference from out counts the 'b' too: the
  // 4 bytes of the default CID give 7 digits, 8 characters in all.
  return static_cast<std::size_t>(base32_lower_encode_to(bytes, out + 1) - out);
}

std::string Cid::to_string() const {
  std::array<char, kMaxTextSize> text;
  return std::string(text.data(), write_text(text.data()));
}

JsonValue Cid::to_json() const {
  JsonValue array = JsonValue::array();
  for (uint8_t byte : to_bytes()) array.push_back(byte);
  return array;
}

void Cid::write_cbor(CborWriter& writer) const {
  BinaryForm binary;
  writer.bytes(binary_form(*this, binary));
}

CidResult Cid::from_bytes(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> in = bytes;
  uint64_t version = 0;
  uint64_t codec = 0;
  for (uint64_t* field : {&version, &codec}) {
    switch (read_varint(in, *field)) {
      case VarintStatus::Ok: break;
      case VarintStatus::Truncated: return fail(kErrFill);
      case VarintStatus::Invalid: return fail(kErrVarint);
    }
  }

  // A bare SHA-256 multihash starts 12 20, which the loop has read as version 18 and codec 32.
  // This test must precede the version check, which would refuse 18.
  if (version == kHashSha256 && codec == kSha256Size) {
    if (in.size() < kSha256Size) return fail(kErrFill);
    return Cid::new_v0(in.first<kSha256Size>());
  }
  if (version > 1) return fail(kErrVersion);
  if (version == 0) return fail(kErrV0InV1);

  uint64_t code = 0;
  uint64_t size = 0;
  // The order matters: each read moves the input forward, and size is bounded before first() and
  // wrap() use it.
  if (read_varint(in, code) != VarintStatus::Ok ||
      read_varint(in, size) != VarintStatus::Ok || size > kMaxDigestSize ||
      in.size() < size) {
    return fail(kErrMultihash);
  }
  return Cid::new_v1(codec, Multihash::wrap(code, in.first(size)));
}

CidResult Cid::parse(std::string_view text) {
  constexpr std::string_view kIpfs = "/ipfs/";
  if (const auto at = text.find(kIpfs); at != std::string_view::npos)
    text.remove_prefix(at + kIpfs.size());
  if (text.size() < 2) return fail(kErrTooShort);
  // This also keeps the text within the decoded array below, since multibase_decode_to refuses an
  // output shorter than its text.
  if (text.size() > kMaxCidTextSize) return fail(kErrMultihash);

  if (text.size() == kV0TextSize && text.starts_with("Qm")) {
    const auto decoded = base58btc_decode(text);
    if (!decoded) return fail(kErrMultihash);
    return from_bytes(*decoded);
  }
  std::array<uint8_t, kMaxCidTextSize> decoded;
  const auto size = multibase_decode_to(text, decoded);
  if (!size) return fail(kErrMultihash);
  return from_bytes(std::span<const uint8_t>(decoded.data(), *size));
}

}  // namespace qel

// Starts from the hash of the digest bytes in use, then folds in the header fields, so equal
// identifiers get equal results.
std::size_t qel::mixed_cid_hash(const Cid& cid) noexcept {
  const auto digest = cid.hash.digest_bytes();
  std::size_t h = std::hash<std::string_view>{}(std::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size()));
  // Mix in the header fields (boost-style combine).
  for (uint64_t part : {uint64_t{cid.version}, cid.codec, cid.hash.code,
                        uint64_t{cid.hash.size}}) {
    h ^= std::hash<uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
  }
  return h;
}
