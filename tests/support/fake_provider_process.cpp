/*
 * Runs a fake HTTP or HTTPS server as a child process and drives it from the test. The constructor
 * spawns the script with both ends of its standard streams on pipes and reads the port from its
 * first output line. From then on each command is an HTTP request to that port, sent through
 * `control`, and the child lives until the destructor closes its input. Failures along the way end
 * in `fail`, which throws `std::runtime_error`.
 */
#include "support/fake_provider_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "core/schema/json_codec.h"

extern char** environ;

namespace qel {

// `from_json` in `requests()` reads each record through these fields, so the strings must match
// the keys the server writes.
template <>
struct RecordSchema<testing::RecordedRequest> {
  static constexpr std::string_view name = "RecordedRequest";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("head", &testing::RecordedRequest::head),
                        field("body", &testing::RecordedRequest::body),
                        field("connection", &testing::RecordedRequest::connection));
    return f;
  }
};

namespace testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("fake provider: " + what);
}

// The server sends bytes as Latin-1 text; JSON reading gave them as UTF-8.
std::string latin1_bytes(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 == utf8.size()) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

void clear_proxy_variables() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    unsetenv(name);
}

// libcurl may call this several times for one response, so it appends. Returning any other number
// than the bytes given would make the transfer fail.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// The member initializers have already made the folder and both paths when this body runs. A throw
// from here therefore still destroys `folder_`, which removes whatever openssl wrote.
TestCertificate::TestCertificate(std::string_view subject_alt_name) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=qel-test -addext 'subjectAltName=" +
      std::string(subject_alt_name) + "' -keyout '" + key_path + "' -out '" + cert_path +
      "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) fail("openssl could not make a certificate");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(cert_path.c_str(), "rb"), &std::fclose);
  if (!file) fail("no certificate file");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
    cert_pem.append(buffer, n);
}

FakeProvider::FakeProvider(const TestCertificate* tls) : tls_(tls != nullptr) {
  clear_proxy_variables();
  const char* python = std::getenv("QEL_TEST_PYTHON");
  // An empty QEL_TEST_PYTHON counts as unset.
  std::vector<std::string> args = {python != nullptr && *python != '\0' ? python : "python3",
                                   QEL_FAKE_PROVIDER_SCRIPT};
  if (tls_) args.insert(args.end(), {"--cert", tls->cert_path, "--key", tls->key_path});
  // These pointers lead into the strings of `args`, which must not change or grow until the spawn
  // is done. The null ends the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  // Close-on-exec, so that no other child (another fake provider) keeps
  // this one's input open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0 and 1 do not inherit close-on-exec, so they alone stay open in the child.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while this process held `out[1]`, the read below would
  // never see end of file if the child died before printing its port.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    fail("cannot start " + args[0]);
  }
  pid_ = pid;
  stdin_fd_ = in[1];
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // An empty line or one without a leading number gives 0, which is taken as a failed start.
  port_ = static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10));
  if (port_ == 0) fail("no port printed");
}

FakeProvider::~FakeProvider() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server exits when its input closes
  // Waits until the child has exited, and so must follow the close above, or it would block for
  // good.
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string FakeProvider::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Any method but "POST" goes out as libcurl's default GET, without `body`. Only transport errors
// throw; an HTTP error status returns its body like any other reply.
std::string FakeProvider::control(std::string_view method, std::string_view path,
                                  std::string_view body) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) fail("no curl handle");
  const std::string url = base_url() + std::string(path);
  const std::string payload(body);
  std::string response;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 0L);  // the test's own server
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  if (method == "POST") {
    // libcurl keeps only the pointer, so `payload` must live until the transfer ends. The explicit
    // size lets the body hold null bytes.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &response);
  if (const CURLcode code = curl_easy_perform(h.get()); code != CURLE_OK)
    fail(std::string(path) + ": " + curl_easy_strerror(code));
  return response;
}

void FakeProvider::queue(std::string_view reply_json) { control("POST", "/_next", reply_json); }

void FakeProvider::reset() { control("POST", "/_reset", "{}"); }

void FakeProvider::close_connections() { control("POST", "/_close_connections", "{}"); }

void FakeProvider::release() { control("POST", "/_release", "{}"); }

std::vector<RecordedRequest> FakeProvider::requests() {
  auto result = from_json<std::vector<RecordedRequest>>(control("GET", "/_requests", ""));
  if (!result) fail("unreadable /_requests: " + result.error().to_string());
  for (RecordedRequest& r : result.value()) {
    r.head = latin1_bytes(r.head);
    r.body = latin1_bytes(r.body);
  }
  return std::move(result).value();
}

std::unique_ptr<FakeProvider> start_fake_provider(const TestCertificate* tls) {
  return std::make_unique<FakeProvider>(tls);
}

// The zeroed address asks for port 0, so the kernel picks a free one and `getsockname` reads it
// back. Nothing reserves the port after the close, so use it soon.
unsigned closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("no free port");
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testing
}  // namespace qel
