#include "engine/llm/client/llm_client.h"

#include <curl/curl.h>

#include <array>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/llm/client/embedded_root_certificates.h"

namespace qel {
namespace {

// libcurl's process-wide state, set up once for every client.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks of one call collect.
struct CallState {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  std::string body;
  std::optional<std::uint16_t> status;  // set by the final (non-1xx) head
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<CallState*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  // The empty line that ends a head: an informational (1xx) head is
  // followed by another one, any other is the reply's.
  long code = 0;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > std::numeric_limits<std::uint16_t>::max()) return length;
  state.status = static_cast<std::uint16_t>(code);
  curl_off_t announced = -1;
  curl_easy_getinfo(state.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > 0 && static_cast<std::uint64_t>(announced) > state.max_body) {
    state.too_large = true;
    return 0;  // stops the transfer before any of the body is read
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<CallState*>(user);
  const std::size_t length = size * count;
  if (length > state.max_body - state.body.size()) {
    state.too_large = true;
    return 0;
  }
  state.body.append(data, length);
  return length;
}

// Failures that mean the request itself could not be made.
bool is_builder_code(CURLcode code) {
  return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT ||
         code == CURLE_NOT_BUILT_IN || code == CURLE_BAD_FUNCTION_ARGUMENT ||
         code == CURLE_UNKNOWN_OPTION;
}

long milliseconds(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count <= 0) return 1;
  return count > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max()
                                                  : static_cast<long>(count);
}

}  // namespace

struct LlmClient::Shared {
  explicit Shared(std::string own) : own_roots(std::move(own)) {
    if (const CURLcode code = global_init(); code != CURLE_OK) {
      init_error = curl_easy_strerror(code);
      return;
    }
    share = curl_share_init();
    if (share == nullptr) {
      init_error = "failed to create the shared connection cache";
      return;
    }
    CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                                CURL_LOCK_DATA_CONNECT}) {
      if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    if (code != CURLSHE_OK) init_error = curl_share_strerror(code);
  }
  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  std::string_view roots() const {
    return own_roots.empty() ? embedded_root_certificates() : std::string_view(own_roots);
  }

  CURLSH* share = nullptr;
  std::string init_error;  // empty when the client is usable
  std::string own_roots;   // empty: the embedded bundle
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

LlmClient::LlmClient() : LlmClient(std::string()) {}

LlmClient::LlmClient(std::string roots) : shared_(std::make_shared<Shared>(std::move(roots))) {}

LlmClient LlmClient::trusting_only(std::string roots) { return LlmClient(std::move(roots)); }

TransportReply LlmClient::post(const HttpRequest& request, const TransportLimits& limits) const {
  TransportReply reply;
  const auto fail = [&](TransportFailure kind, std::string_view detail) {
    reply.failure = kind;
    if (kind != TransportFailure::Body) reply.status.reset();
    reply.body.clear();
    reply.failure_text = transport_failure_text(kind, request.address, detail);
    return std::move(reply);
  };

  if (!shared_->init_error.empty()) return fail(TransportFailure::Builder, shared_->init_error);
  // libcurl takes C strings: a NUL would cut the text short and a line
  // break would split a header line.
  if (has_control_byte(request.address))
    return fail(TransportFailure::Builder, "the address holds a control character");
  for (const HttpHeader& header : request.headers) {
    if (has_control_byte(header.value))
      return fail(TransportFailure::Builder,
                  "the value of header " + header.name + " holds a control character");
  }

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail(TransportFailure::Builder, "failed to create HTTP handle");
  CURL* h = handle.get();

  // Parsed without guessing or defaulting a scheme: an address without
  // one is refused.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(TransportFailure::Builder, "failed to create HTTP handle");
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, request.address.c_str(), 0);
      code != CURLUE_OK)
    return fail(TransportFailure::Builder, curl_url_strerror(code));

  std::unique_ptr<curl_slist, ListDeleter> headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const HttpHeader& header : request.headers) {
    // "Name:" alone would remove the header; "Name;" sends it empty.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!add_header(line)) return fail(TransportFailure::Builder, "out of memory");
  }
  if (!add_header("Expect:")) return fail(TransportFailure::Builder, "out of memory");

  CallState state;
  state.handle = h;
  state.max_body = limits.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string_view roots = shared_->roots();
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots_blob);
  set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connect_timeout));
  set(CURLOPT_TIMEOUT_MS, milliseconds(limits.total_timeout));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(CURLOPT_POSTFIELDS, request.body.data());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &state);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &state);
  if (code != CURLE_OK) return fail(TransportFailure::Builder, curl_easy_strerror(code));

  code = curl_easy_perform(h);
  reply.status = state.status;
  if (code == CURLE_OK && state.status) {
    reply.body = std::move(state.body);
    return reply;
  }
  if (state.too_large) {
    return fail(TransportFailure::Body, "response body larger than " +
                                            std::to_string(limits.max_body_bytes) + " bytes");
  }
  if (code == CURLE_OPERATION_TIMEDOUT)
    return fail(TransportFailure::Sending, "operation timed out");
  const std::string_view detail =
      error_buffer[0] != '\0' ? std::string_view(error_buffer) : curl_easy_strerror(code);
  if (is_builder_code(code)) return fail(TransportFailure::Builder, detail);
  return fail(state.status ? TransportFailure::Body : TransportFailure::Sending, detail);
}

}  // namespace qel
