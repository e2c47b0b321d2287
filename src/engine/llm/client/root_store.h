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
  // The PEM certificates of `pem`; text that is no certificate is skipped.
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
