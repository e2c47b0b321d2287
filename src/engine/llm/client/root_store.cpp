#include "engine/llm/client/root_store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "engine/llm/client/embedded_root_certificates.h"

namespace qel {

namespace {

// Keeps OpenSSL's error queue as the caller left it: what a parse adds is
// taken off when it ends, however it ends. OpenSSL 3.0 sets no mark on an
// empty queue, and popping to a mark that is not there empties the queue,
// which is then as it was.
class CallersErrorQueue {
 public:
  CallersErrorQueue() : empty_(ERR_peek_error() == 0) { ERR_set_mark(); }
  ~CallersErrorQueue() { ERR_pop_to_mark(); }
  CallersErrorQueue(const CallersErrorQueue&) = delete;
  CallersErrorQueue& operator=(const CallersErrorQueue&) = delete;

  // Whether the caller's queue was empty: the entries there now are then
  // the parse's own.
  bool was_empty() const { return empty_; }

 private:
  bool empty_;
};

// What the parse left in OpenSSL's error queue, read (and taken off) when it
// is all there is. OpenSSL 3.0 reads the queue from its oldest entry, so
// entries of the caller's below the parse's cannot be stepped over without
// taking them: the parse's are then not read.
struct ParseErrors {
  bool read = false;
  bool any = false;
  bool out_of_memory = false;
};

ParseErrors parse_errors(const CallersErrorQueue& queue) {
  ParseErrors errors;
  if (!queue.was_empty()) return errors;
  errors.read = true;
  while (const unsigned long error = ERR_get_error()) {
    errors.any = true;
    errors.out_of_memory = errors.out_of_memory || ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE;
  }
  return errors;
}

// Whether a TLS client can take `certificate` as the issuer of a server's
// certificate: it has its public key, of a size OpenSSL can read (a client
// checks the security bits of each key of a chain against its security
// level; a key that reads 0 fails them all), and its extensions are valid.
bool usable_as_issuer(X509* certificate) {
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  return key != nullptr && EVP_PKEY_get_security_bits(key) > 0 &&
         (X509_get_extension_flags(certificate) & EXFLAG_INVALID) == 0;
}

// The roots of `pem`, from the embedded bundle or not.
std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> read_roots(std::string_view pem,
                                                                   bool embedded) {
  const CallersErrorQueue queue;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                &X509_STORE_free);
  if (!store) throw std::bad_alloc();
  // BIO lengths are ints; a bundle never comes near that size.
  const int length =
      static_cast<int>(std::min<std::size_t>(pem.size(), std::numeric_limits<int>::max()));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), length), &BIO_free);
  if (!bio) throw std::bad_alloc();
  std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
      [](STACK_OF(X509_INFO)* made) { sk_X509_INFO_pop_free(made, X509_INFO_free); });
  int certificates = 0;
  int unusable = 0;  // the first certificate that cannot be used, counted from 1
  for (int i = 0; infos && unusable == 0 && i < sk_X509_INFO_num(infos.get()); ++i) {
    X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509;
    if (certificate == nullptr) continue;
    ++certificates;
    // Adding fails only when it cannot allocate; a certificate already
    // there is not added again.
    if (X509_STORE_add_cert(store.get(), certificate) != 1) throw std::bad_alloc();
    if (!usable_as_issuer(certificate)) unusable = certificates;
  }
  // A text that cannot be read names its fault in the queue; a parse that
  // stopped with nothing there ran out of memory where OpenSSL says nothing.
  // When the parse's entries could not be read, a text that could not be
  // read is taken for a want of memory too.
  const ParseErrors errors = parse_errors(queue);
  if (errors.out_of_memory || (!infos && !(errors.read && errors.any))) throw std::bad_alloc();
  if (unusable != 0) {
    // OpenSSL keeps a certificate it could not allocate for, damaged, often
    // without a word in the queue: without its key (the key's decoding fails
    // silently), with a key whose size reads 0, or marked invalid (the cache
    // of its extensions is made once). The embedded bundle's roots are all
    // usable (a test checks each), so one of them that is not was damaged.
    if (embedded) throw std::bad_alloc();
    throw UnusableRootCertificate("root certificate " + std::to_string(unusable) +
                                  " of the PEM text cannot be used: OpenSSL has no public key "
                                  "of a size it can read for it, or holds its extensions "
                                  "invalid");
  }
  // An intermediate certificate among the roots is trusted as an anchor, as
  // libcurl does for the roots it loads itself.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

std::shared_ptr<const RootStore> RootStore::from_pem(std::string_view pem) {
  return own(read_roots(pem, false).release());
}

std::shared_ptr<const RootStore> RootStore::embedded() {
  static const std::shared_ptr<const RootStore> store =
      own(read_roots(embedded_root_certificates(), true).release());
  return store;
}

std::shared_ptr<const RootStore> RootStore::own(x509_store_st* store) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> owned(store, &X509_STORE_free);
  std::unique_ptr<const RootStore> roots(new RootStore(owned.get()));
  (void)owned.release();  // the RootStore frees it now
  return roots;
}

RootStore::~RootStore() { X509_STORE_free(store_); }

void RootStore::install(void* ssl_ctx) const {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store_);
}

}  // namespace qel
