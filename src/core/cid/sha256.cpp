#include "core/cid/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "core/sync/thread_owned.h"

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

// A thread's digest context, set up for SHA-256 on its first use.
struct ThreadDigest {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx{EVP_MD_CTX_new()};
  bool initialised = false;
};

// The context and the algorithm's state are made on a thread's first use:
// without memory for them that use fails with std::bad_alloc; afterwards
// hashing allocates nothing.
EVP_MD_CTX* thread_ctx() {
  ThreadDigest& digest = ThreadOwned<ThreadDigest>::get();
  if (!digest.ctx) throw std::bad_alloc();
  if (!digest.initialised) {
    if (EVP_DigestInit_ex2(digest.ctx.get(), sha256_md(), nullptr) != 1) throw std::bad_alloc();
    digest.initialised = true;
  }
  return digest.ctx.get();
}

}  // namespace

void sha256_prepare_thread() { thread_ctx(); }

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
