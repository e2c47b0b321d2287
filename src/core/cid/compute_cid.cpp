/*
 * Hashes encoded CBOR with SHA-256 and wraps the digest as a CID.
 */
#include "core/cid/compute_cid.h"

#include "core/cid/sha256.h"

namespace qel {

Cid cid_of_cbor(std::span<const uint8_t> cbor) {
  const Sha256Digest digest = sha256(cbor);
  return Cid::new_v1(kCodecDagCbor, Multihash::wrap(kHashSha256, digest));
}

}  // namespace qel
