#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL. Allocates nothing and cannot fail;
// safe to call from any thread.
#include <array>
#include <cstdint>
#include <span>

namespace qel {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);

}  // namespace qel
