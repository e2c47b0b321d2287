#pragma once
// Root certificates parsed once into an OpenSSL certificate store that
// every TLS connection using them shares, instead of parsing the PEM text
// again for each new connection.
#include <memory>
#include <string_view>

struct x509_store_st;  // OpenSSL's X509_STORE

namespace qel {

class RootStore {
 public:
  // The embedded bundle, parsed on the first call in the process.
  static std::shared_ptr<const RootStore> embedded();
  // The PEM certificates of `pem`. Text around the PEM blocks and blocks
  // that hold no certificate are skipped, a certificate given twice is kept
  // once, and one OpenSSL reads but cannot use is kept too; a block that
  // cannot be read leaves a store with no certificate at all. A parse that
  // OpenSSL could not allocate for throws std::bad_alloc rather than answer
  // a store missing a certificate of the text or holding one it could not
  // finish reading (root_store.cpp says how that is told). So does a text
  // with a block that cannot be read while OpenSSL's error queue holds
  // entries of the caller's: the parse's own cannot then be read to tell its
  // fault from a want of memory. The calling thread's error queue is left as
  // it was, unless the parse's entries overflow it and OpenSSL drops the
  // caller's oldest to make room.
  static std::shared_ptr<const RootStore> from_pem(std::string_view pem);

  ~RootStore();
  RootStore(const RootStore&) = delete;
  RootStore& operator=(const RootStore&) = delete;

  // Makes the connections of `ssl_ctx` (an OpenSSL SSL_CTX) verify their
  // peer against these roots, in place of any store it had.
  void install(void* ssl_ctx) const;

 private:
  explicit RootStore(x509_store_st* store) : store_(store) {}

  x509_store_st* store_;
};

}  // namespace qel
