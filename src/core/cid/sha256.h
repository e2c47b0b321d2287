#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL. Safe to call from any thread.
#include <array>
#include <cstdint>
#include <span>

namespace qel {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
// Makes what hashing needs on this thread (throws std::bad_alloc without
// memory for it), so that sha256 then allocates nothing here.
void sha256_prepare_thread();

}  // namespace qel
