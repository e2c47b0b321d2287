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

std::shared_ptr<const RootStore> RootStore::from_pem(std::string_view pem) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> owned(X509_STORE_new(),
                                                                &X509_STORE_free);
  if (!owned) throw std::bad_alloc();
  X509_STORE* store = owned.get();
  // BIO lengths are ints; a bundle never comes near that size.
  const int length =
      static_cast<int>(std::min<std::size_t>(pem.size(), std::numeric_limits<int>::max()));
  if (BIO* bio = BIO_new_mem_buf(pem.data(), length)) {
    if (STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
      }
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
  }
  // A certificate added twice, or trailing text, leaves errors behind that
  // would be read as the cause of a later, unrelated failure.
  ERR_clear_error();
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
