#pragma once
// Root certificates parsed once into an OpenSSL certificate store that
// every TLS connection using them shares, instead of parsing the PEM text
// again for each new connection.
#include <memory>
#include <stdexcept>
#include <string_view>

struct x509_store_st;  // OpenSSL's X509_STORE

namespace qel {

// A root certificate of a PEM text that OpenSSL reads but cannot take as the
// issuer of a server's certificate.
class UnusableRootCertificate : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RootStore {
 public:
  // The embedded bundle, parsed on the first call in the process. Every root
  // of it is usable (a test checks each): one that is not after the parse
  // was damaged by a failed allocation, and the parse throws std::bad_alloc,
  // as it does whenever OpenSSL could not allocate; the next call parses
  // again.
  static std::shared_ptr<const RootStore> embedded();
  // The PEM certificates of `pem`. Text around the PEM blocks and blocks
  // that hold no certificate are skipped, and a certificate given twice is
  // kept once; a block that cannot be read leaves a store with no
  // certificate at all. A certificate is usable when OpenSSL has its public
  // key, with a size it can read, and holds its extensions valid; one that
  // is not fails the parse, as OpenSSL keeps a certificate it could not
  // allocate for, damaged in these ways, often saying nothing of it. The
  // parse throws std::bad_alloc when OpenSSL could not allocate and says so
  // in its error queue, or stopped reading with nothing there, and
  // UnusableRootCertificate for an unusable certificate otherwise (which may
  // then have been damaged too); it never answers a store missing a
  // certificate of the text or holding one that cannot be used. A text with
  // a block that cannot be read while OpenSSL's error queue holds entries of
  // the caller's throws std::bad_alloc too: the parse's own cannot then be
  // read to tell its fault from a want of memory. The calling thread's error
  // queue is left as it was, unless the parse's entries overflow it and
  // OpenSSL drops the caller's oldest to make room.
  static std::shared_ptr<const RootStore> from_pem(std::string_view pem);

  ~RootStore();
  RootStore(const RootStore&) = delete;
  RootStore& operator=(const RootStore&) = delete;

  // Makes the connections of `ssl_ctx` (an OpenSSL SSL_CTX) verify their
  // peer against these roots, in place of any store it had.
  void install(void* ssl_ctx) const;

 private:
  explicit RootStore(x509_store_st* store) : store_(store) {}
  // A RootStore owning `store`, which it frees also when it cannot be made.
  static std::shared_ptr<const RootStore> own(x509_store_st* store);

  x509_store_st* store_;
};

}  // namespace qel
