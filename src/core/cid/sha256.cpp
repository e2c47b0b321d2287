#include "core/cid/sha256.h"

// OpenSSL 3 marks its low-level digest interface deprecated in favour of
// EVP, whose every initialisation allocates. The low-level one hashes in a
// context on the stack with the same assembly code, so hashing allocates
// nothing and cannot fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace qel {

Sha256Digest sha256(std::span<const uint8_t> data) {
  static_assert(sizeof(Sha256Digest) == SHA256_DIGEST_LENGTH);
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  Sha256Digest digest;
  SHA256_Final(digest.data(), &ctx);
  return digest;
}

}  // namespace qel
