#include "engine/llm/client/root_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <limits>
#include <new>

#include "engine/llm/client/embedded_root_certificates.h"

namespace qel {

std::shared_ptr<const RootStore> RootStore::embedded() {
  static const std::shared_ptr<const RootStore> store = from_pem(embedded_root_certificates());
  return store;
}

namespace {

// What OpenSSL's error queue holds, which it empties: its entries would
// otherwise be read as the cause of a later, unrelated failure (a
// certificate added twice and trailing text leave some too).
struct QueuedErrors {
  bool any = false;
  bool out_of_memory = false;
};

QueuedErrors take_errors() {
  QueuedErrors taken;
  while (const unsigned long error = ERR_get_error()) {
    taken.any = true;
    taken.out_of_memory = taken.out_of_memory || ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE;
  }
  return taken;
}

}  // namespace

// A store missing a certificate of the text would fail, for as long as it is
// used, every connection whose peer chains to it: a parse that OpenSSL could
// not allocate for throws std::bad_alloc instead.
std::shared_ptr<const RootStore> RootStore::from_pem(std::string_view pem) {
  ERR_clear_error();  // what is in the queue now is no failure of this parse
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> owned(X509_STORE_new(),
                                                                &X509_STORE_free);
  if (!owned) throw std::bad_alloc();
  X509_STORE* store = owned.get();
  // BIO lengths are ints; a bundle never comes near that size.
  const int length =
      static_cast<int>(std::min<std::size_t>(pem.size(), std::numeric_limits<int>::max()));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), length), &BIO_free);
  if (!bio) throw std::bad_alloc();
  std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
      [](STACK_OF(X509_INFO)* made) { sk_X509_INFO_pop_free(made, X509_INFO_free); });
  bool added = true;
  for (int i = 0; infos && added && i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    // Adding fails only when it cannot allocate; a certificate already
    // there is not added again.
    if (info->x509 != nullptr) added = X509_STORE_add_cert(store, info->x509) == 1;
  }
  // A text that cannot be read names its fault in the queue; a parse that
  // stopped with nothing there ran out of memory where OpenSSL says nothing.
  const QueuedErrors errors = take_errors();
  if (errors.out_of_memory || !added || (!infos && !errors.any)) throw std::bad_alloc();
  // An intermediate certificate among the roots is trusted as an anchor, as
  // libcurl does for the roots it loads itself.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  std::unique_ptr<const RootStore> roots(new RootStore(owned.get()));
  (void)owned.release();  // the RootStore frees it now
  return roots;
}

RootStore::~RootStore() { X509_STORE_free(store_); }

void RootStore::install(void* ssl_ctx) const {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store_);
}

}  // namespace qel
