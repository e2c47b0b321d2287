#include "engine/llm/root_store_support/root_store_support.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

namespace {

// A client context the helpers below install stores in, made once.
SSL_CTX* client_context() {
  static const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(
      SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) throw std::bad_alloc();
  return ctx.get();
}

}  // namespace

std::size_t installed_certificates(const RootStore& roots) {
  roots.install(client_context());
  return static_cast<std::size_t>(
      sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(client_context()))));
}

bool verifies(const RootStore& roots, const Certificate& leaf) {
  roots.install(client_context());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                        &X509_STORE_CTX_free);
  if (!check || X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(client_context()),
                                    leaf.get(), nullptr) != 1 ||
      X509_STORE_CTX_set_default(check.get(), "ssl_server") != 1)
    throw std::bad_alloc();
  // The checks a TLS client makes of a server's chain: its purpose, and keys
  // of at least 80 bits of security (level 1, the lowest that checks any).
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(check.get()), 1);
  const bool verified = X509_verify_cert(check.get()) == 1;
  ERR_clear_error();  // a refusal names its cause in the context, not the queue
  return verified;
}

namespace certificates {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

void require(bool made) {
  if (!made) throw std::runtime_error("OpenSSL could not make a test certificate");
}

Key rsa_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}), &EVP_PKEY_free);
  require(key != nullptr);
  return key;
}

Key ec_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  require(key != nullptr);
  return key;
}

void add_extension(X509* certificate, int nid, const char* value) {
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
      X509V3_EXT_conf_nid(nullptr, nullptr, nid, value), &X509_EXTENSION_free);
  require(extension && X509_add_ext(certificate, extension.get(), -1) == 1);
}

// A certificate named CN=`name` for `key`, valid for a day, issued and signed
// by `issuer` with `issuer_key` (by itself when `issuer` is null). A
// certificate authority's carries basicConstraints CA:TRUE.
Certificate issue(const char* name, EVP_PKEY* key, bool authority, X509* issuer,
                  EVP_PKEY* issuer_key) {
  static long serial = 0;
  Certificate made(X509_new(), &X509_free);
  require(made != nullptr);
  X509* x = made.get();
  require(X509_set_version(x, X509_VERSION_3) == 1 &&
          ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial) == 1 &&
          X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
          X509_gmtime_adj(X509_getm_notAfter(x), 86400) != nullptr &&
          X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(name), -1, -1,
                                     0) == 1 &&
          X509_set_issuer_name(x, X509_get_subject_name(issuer != nullptr ? issuer : x)) == 1 &&
          X509_set_pubkey(x, key) == 1);
  if (authority) add_extension(x, NID_basic_constraints, "critical,CA:TRUE");
  require(X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0);
  return made;
}

std::string pem_of(const Certificate& certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  require(out && PEM_write_bio_X509(out.get(), certificate.get()) == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed root with `key` and a leaf it issued.
struct Root {
  std::string pem;
  Certificate leaf;
};

Root root_with_leaf(const char* name, Key key) {
  const Certificate root = issue(name, key.get(), true, nullptr, nullptr);
  const Key leaf_key = ec_key();
  return {pem_of(root), issue("leaf.test", leaf_key.get(), false, root.get(), key.get())};
}

}  // namespace
}  // namespace certificates

void queue_callers_error() { ERR_raise_data(ERR_LIB_USER, 1, "the caller's own"); }

bool queue_held_only(unsigned long queued) {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long oldest = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  const bool held = oldest == queued &&
                    (queued == 0 || std::string_view(data) == "the caller's own") &&
                    ERR_peek_error() == 0;
  ERR_clear_error();
  return held;
}

std::vector<PemText> pem_texts() {
  using namespace certificates;
  const Root a = root_with_leaf("qel-test-rsa-root", rsa_key());
  const Root b = root_with_leaf("qel-test-ec-root", ec_key());
  // A root whose public key is of an algorithm OpenSSL does not know: it
  // reads the certificate, without a key.
  const Key signer = ec_key();
  const Certificate unknown_key = issue("qel-test-unknown-key", signer.get(), true, nullptr, nullptr);
  {
    unsigned char* bits = static_cast<unsigned char*>(OPENSSL_malloc(4));
    require(bits != nullptr);
    for (int i = 0; i < 4; ++i) bits[i] = static_cast<unsigned char>(i);
    ASN1_OBJECT* algorithm = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
    if (algorithm == nullptr ||
        X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(unknown_key.get()), algorithm, V_ASN1_NULL,
                               nullptr, bits, 4) != 1) {
      ASN1_OBJECT_free(algorithm);
      OPENSSL_free(bits);
      require(false);
    }
    require(X509_sign(unknown_key.get(), signer.get(), EVP_sha256()) > 0);
  }
  // A root with basicConstraints twice, which OpenSSL holds invalid.
  const Certificate invalid = issue("qel-test-invalid", signer.get(), true, nullptr, nullptr);
  add_extension(invalid.get(), NID_basic_constraints, "critical,CA:TRUE");
  require(X509_sign(invalid.get(), signer.get(), EVP_sha256()) > 0);
  return {
      {"", 0, {}},
      {"not a certificate", 0, {}},
      {a.pem, 1, {a.leaf}},
      {b.pem, 1, {b.leaf}},
      {"# comment line\n" + a.pem + "\ntext between\n" + b.pem + "trailing text\n", 2,
       {a.leaf, b.leaf}},
      {a.pem + a.pem, 1, {a.leaf}},  // the same one twice
      // A certificate OpenSSL cannot use as an issuer fails the parse.
      {pem_of(unknown_key) + a.pem + b.pem, 3, {a.leaf, b.leaf}, true, false},
      {a.pem + pem_of(invalid) + b.pem, 3, {a.leaf, b.leaf}, true, false},
      // A block that cannot be read is a fault of the text, not a want of
      // memory: nothing of it is kept.
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 0, {}, false},
      {a.pem + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0, {}, false},
  };
}

}  // namespace qel::testing
