#include "core/cid/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace qel {
namespace {

// The algorithm is fetched once per process; every thread keeps one digest
// context and reinitialises it per call, so hashing allocates nothing.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) std::abort();  // libcrypto without SHA-256
    return fetched;
  }();
  return md;
}

struct CtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_ctx() {
  thread_local std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) std::abort();
  return ctx.get();
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
  Sha256Digest digest;
  EVP_MD_CTX* ctx = thread_ctx();
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 ||
      length != digest.size()) {
    // Only a broken libcrypto gets here; an identifier over a wrong digest
    // would be worse than stopping.
    std::abort();
  }
  return digest;
}

}  // namespace qel
