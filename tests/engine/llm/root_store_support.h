#pragma once
// What the root-store tests share: PEM texts in the forms a bundle may take,
// and how many certificates a RootStore gives the connections it is
// installed in.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/llm/client/root_store.h"
#include "support/fake_provider_process.h"

namespace qel::testing {

// The different certificates a connection set up with `roots` verifies its
// peer against.
inline std::size_t installed_certificates(const RootStore& roots) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  if (!ctx) throw std::bad_alloc();
  roots.install(ctx.get());
  return static_cast<std::size_t>(
      sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()))));
}

struct PemText {
  std::string pem;
  std::size_t certificates;  // that a store made from it holds
};

// Texts of two new self-signed certificates, among other text and alone,
// whole and with blocks that cannot be read. Several leave entries of their
// own in OpenSSL's error queue.
inline std::vector<PemText> pem_texts() {
  const TestCertificate a = make_self_signed_certificate("IP:127.0.0.1");
  const TestCertificate b = make_self_signed_certificate("DNS:other.test");
  return {
      {"", 0},
      {"not a certificate", 0},
      {a.cert_pem, 1},
      {"# comment line\n" + a.cert_pem + "\ntext between\n" + b.cert_pem + "trailing text\n", 2},
      {a.cert_pem + a.cert_pem, 1},  // the same one twice
      // A block that cannot be read is a fault of the text, not a want of
      // memory: nothing of it is kept.
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 0},
      {a.cert_pem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0},
  };
}

}  // namespace qel::testing
