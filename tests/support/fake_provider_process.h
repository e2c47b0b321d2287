#pragma once
// The fake LLM provider (tests/support/fake_provider.py) as a child process
// for C++ tests and benchmarks. The interpreter is $QEL_TEST_PYTHON, else
// python3 from PATH. Starting one clears the *_proxy variables of this
// process, so that libcurl talks to it directly.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace qel::testing {

struct RecordedRequest {
  std::string head;  // raw bytes, request line to the empty line
  std::string body;  // raw bytes
  unsigned connection = 0;  // which accepted connection carried it, from 1
};

// A self-signed certificate and its key, PEM files in a folder of their own
// under the temporary directory (made with the openssl tool), removed with
// the value, and at once when the certificate cannot be made.
class TestCertificate {
 public:
  // `subject_alt_name` as openssl writes it: "IP:127.0.0.1", "DNS:other.test".
  explicit TestCertificate(std::string_view subject_alt_name);

 private:
  TempDir folder_{"qel-cert-"};  // made first: the paths below are in it

 public:
  std::string cert_path = folder_.file("cert.pem");
  std::string key_path = folder_.file("key.pem");
  std::string cert_pem;
};
inline TestCertificate make_self_signed_certificate(std::string_view subject_alt_name) {
  return TestCertificate(subject_alt_name);
}

class FakeProvider {
 public:
  // Plain HTTP; with a certificate (not null), HTTPS. The certificate's
  // files must outlast the server's start only.
  explicit FakeProvider(const TestCertificate* tls);
  FakeProvider() : FakeProvider(nullptr) {}
  explicit FakeProvider(const TestCertificate& tls) : FakeProvider(&tls) {}
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  unsigned port() const { return port_; }
  // "http://127.0.0.1:{port}" (https with a certificate).
  std::string base_url() const;

  // Queues one reply (a JSON object, see fake_provider.py).
  void queue(std::string_view reply_json);
  std::vector<RecordedRequest> requests();
  void reset();
  // Closes every connection a client holds to it, as a provider closes
  // idle kept connections; returns once the clients have seen the close.
  void close_connections();
  // Lets a held reply ("hold") go.
  void release();

 private:
  std::string control(std::string_view method, std::string_view path, std::string_view body);

  bool tls_ = false;
  int pid_ = -1;
  int stdin_fd_ = -1;
  unsigned port_ = 0;
};

// Plain HTTP when `tls` is null, else HTTPS with it (for tables of both).
std::unique_ptr<FakeProvider> start_fake_provider(const TestCertificate* tls);

// A port on 127.0.0.1 on which nothing listens (bound, then released).
unsigned closed_port();

}  // namespace qel::testing
