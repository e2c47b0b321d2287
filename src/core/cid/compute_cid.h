#pragma once
// Content identifiers of records: SHA-256 over the record's CBOR form,
// wrapped as a version-1 identifier with codec 0x71 and multihash 0x12/32.
#include <cstdint>
#include <span>

#include "core/cid/cid.h"

namespace qel {

// The identifier of already encoded CBOR bytes.
Cid cid_of_cbor(std::span<const uint8_t> cbor);

}  // namespace qel
