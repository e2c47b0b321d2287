#pragma once
// How many certificates a RootStore gives the connections it is installed in.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>
#include <new>

#include "engine/llm/client/root_store.h"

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

}  // namespace qel::testing
