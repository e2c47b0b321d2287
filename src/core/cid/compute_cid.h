#pragma once
// Content identifiers of records: SHA-256 over the record's CBOR form,
// wrapped as a version-1 identifier with codec 0x71 and multihash 0x12/32.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/cid/cid.h"

namespace qel {

// The identifier of already encoded CBOR bytes.
Cid cid_of_cbor(std::span<const uint8_t> cbor);

// The length of the text form of every identifier cid_of_cbor makes: 'b' and
// the base32 digits of its 36 binary bytes (version, codec, hash code and
// digest length, one byte each, then the 32-byte digest).
inline constexpr std::size_t kRecordCidTextSize = 1 + ((4 + 32) * 8 + 4) / 5;

}  // namespace qel
