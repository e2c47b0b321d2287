#pragma once
// What the root-store tests share: PEM texts in the forms a bundle may take,
// each with a leaf certificate issued by every root of the text, and what a
// RootStore gives the connections it is installed in.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/llm/client/root_store.h"

namespace qel::testing {

using Certificate = std::shared_ptr<X509>;

// The different certificates a connection set up with `roots` verifies its
// peer against.
std::size_t installed_certificates(const RootStore& roots);

// Whether a connection set up with `roots` takes `leaf` as its peer's
// certificate: OpenSSL's verification of it against them, as a TLS client
// verifies a server's certificate at security level 1.
bool verifies(const RootStore& roots, const Certificate& leaf);

struct PemText {
  std::string pem;
  std::size_t certificates;         // that a store made from it holds
  std::vector<Certificate> leaves;  // each verifies against a store made from it
  bool readable = true;             // false: a block of it cannot be read
  bool usable = true;               // false: OpenSSL cannot use a root of it
};

// An entry of the caller's own in OpenSSL's error queue, which a parse keeps.
inline constexpr unsigned long kCallersError = ERR_PACK(ERR_LIB_USER, 0, 1);
void queue_callers_error();

// Whether the queue holds `queued` alone (nothing when 0, else the entry
// queue_callers_error() makes); empties it.
bool queue_held_only(unsigned long queued);

// Texts of two new roots (one with an RSA key, one with an EC key), among
// other text and alone, whole and with blocks that cannot be read, and beside
// certificates that OpenSSL reads but cannot use as issuers (a text with one
// of those makes no store, but counts what it would hold). Several leave
// entries of their own in OpenSSL's error queue.
std::vector<PemText> pem_texts();

}  // namespace qel::testing
