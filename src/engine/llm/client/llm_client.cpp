#include "engine/llm/client/llm_client.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interrupt/interrupt_check.h"
#include "core/interrupt/interrupted.h"
#include "engine/llm/client/root_store.h"

namespace qel {
namespace {

// A child made by fork shares its parent's sockets. Were it to send on a
// connection its parent keeps, or read from it, the two would read each
// other's replies; were it to close one the way libcurl does (a TLS
// close_notify, a shutdown), the parent's connection would break. So every
// socket that a client's connections use is listed here, and in the child
// the fork handler below closes its copies of them with close() (which
// leaves the parent's connection as it is) before any code of the child
// runs, and moves the process to a new fork generation. A client's handles
// and shared cache belong to the generation that made them: the child's
// first call makes new ones, and the inherited ones are abandoned, never
// cleaned up (curl_easy_cleanup, curl_multi_remove_handle and
// curl_share_cleanup may write on their connections, a TLS close_notify
// among others). What they hold stays allocated in the child: one set per
// client and fork. Closing the copies at the fork, rather than at the
// child's first call, also means no descriptor number the list holds can
// have been reused by the child.
struct ClientSocket {
  curl_socket_t fd;
  ino_t inode;  // of the socket, so that a number libcurl closed without us is never taken for it
};
struct ForkState {
  std::mutex mutex;  // held across fork(), so the list is whole in the child
  std::vector<ClientSocket> sockets;
  std::atomic<std::uint64_t> generation{0};
};
ForkState& fork_state() {
  static ForkState* const state = new ForkState;  // never destroyed: used until the process ends
  return *state;
}
std::uint64_t fork_generation() noexcept {
  return fork_state().generation.load(std::memory_order_acquire);
}

void before_fork() noexcept { fork_state().mutex.lock(); }
void after_fork_in_parent() noexcept { fork_state().mutex.unlock(); }
void after_fork_in_child() noexcept {
  ForkState& state = fork_state();
  for (const ClientSocket& socket : state.sockets) {
    struct stat info {};
    if (fstat(socket.fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == socket.inode)
      close(socket.fd);
  }
  state.sockets.clear();
  state.generation.fetch_add(1, std::memory_order_acq_rel);
  state.mutex.unlock();
}

// libcurl's process-wide state, set up once for every client, with the
// fork handlers.
CURLcode global_init() {
  static const CURLcode code = [] {
    (void)fork_state();
    if (pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) != 0)
      return CURLE_OUT_OF_MEMORY;
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  return code;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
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
  const void* client = nullptr;  // the LlmClient::Shared that the call uses
  bool too_large = false;
  bool out_of_memory = false;  // a callback could not allocate
  bool interrupted = false;    // the interrupt check asked to stop
};

// The callbacks below are called from libcurl's C frames, which nothing
// thrown may cross: each is noexcept and turns a failure into an aborted
// transfer that the call reports once libcurl has returned.

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& state = *static_cast<CallState*>(user);
  const std::size_t length = size * count;
  if (length > state.max_body - state.body.size()) {
    state.too_large = true;
    return 0;
  }
  try {
    state.body.append(data, length);
  } catch (...) {  // std::bad_alloc, or a length no string can hold
    state.out_of_memory = true;
    return 0;
  }
  return length;
}

// Opens the socket of a new connection and lists it for the fork handler
// (ClientSocket), both under the list's lock so that no fork falls between.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  ForkState& fork = fork_state();
  const std::lock_guard guard(fork.mutex);
  try {
    fork.sockets.reserve(fork.sockets.size() + 1);
  } catch (const std::bad_alloc&) {
    static_cast<CallState*>(user)->out_of_memory = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  struct stat info {};
  if (fd != CURL_SOCKET_BAD && fstat(fd, &info) == 0) fork.sockets.push_back({fd, info.st_ino});
  return fd;
}

int close_socket(void*, curl_socket_t fd) noexcept {
  ForkState& fork = fork_state();
  const std::lock_guard guard(fork.mutex);
  const auto listed = std::find_if(fork.sockets.begin(), fork.sockets.end(),
                                   [&](const ClientSocket& socket) { return socket.fd == fd; });
  if (listed != fork.sockets.end()) {
    *listed = fork.sockets.back();
    fork.sockets.pop_back();
  }
  return close(fd);
}

// Drives the one transfer that `multi` holds to its end and returns its
// outcome. The interrupt check runs after every wait: libcurl calls the
// progress callback (on_progress) as often as it likes, on an idle transfer
// perhaps only once a second.
CURLcode run_transfer(CURLM* multi, CURL* easy, CallState& state) {
  int running = 1;
  while (running != 0) {
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code == CURLM_OK && running != 0) {
      code = curl_multi_poll(multi, nullptr, 0, kInterruptCheckIntervalMs, nullptr);
      if (code == CURLM_OK && interrupt_requested()) {
        state.interrupted = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
    }
    if (code != CURLM_OK)
      return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

// Called by libcurl during a transfer: a requested interrupt aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  if (!interrupt_requested()) return 0;
  static_cast<CallState*>(user)->interrupted = true;
  return 1;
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

// One easy handle with the multi handle that drives it, kept by a client
// between calls: libcurl's per-handle set-up is made once, not per call.
struct CallHandles {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

// What the calls of one client share within one process (one fork
// generation, see ForkState): libcurl's cache of connections, TLS sessions
// and DNS answers, and the handles of finished calls.
struct Connections {
  explicit Connections(std::uint64_t made_in) : generation(made_in) {
    share = curl_share_init();
    if (share == nullptr) {
      init_error = "failed to create the shared connection cache";
      return;
    }
    CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Connections::lock);
    if (code == CURLSHE_OK)
      code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Connections::unlock);
    if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                                CURL_LOCK_DATA_CONNECT}) {
      if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    if (code != CURLSHE_OK) init_error = curl_share_strerror(code);
  }
  ~Connections() {
    idle.clear();  // every easy handle lets go of the share before it goes
    if (share != nullptr) curl_share_cleanup(share);
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Connections*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Connections*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // Keeps the handles of a finished call for the next one, or drops them
  // when there is no room to keep them (their connection stays in the
  // share). The options that point into the finished call are all set
  // again by the next one before it starts.
  void give_back(CallHandles handles) noexcept {
    {
      const std::lock_guard guard(idle_mutex);
      try {
        idle.push_back(std::move(handles));
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    // `handles` goes with this frame, outside the lock.
  }

  const std::uint64_t generation;  // the fork generation that made them
  CURLSH* share = nullptr;
  std::string init_error;  // empty when usable
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CallHandles> idle;  // one per call that ran at once, at most
};

}  // namespace

struct LlmClient::Shared {
  explicit Shared(std::string own) : own_roots(std::move(own)) {
    if (const CURLcode code = global_init(); code != CURLE_OK) {
      init_error = curl_easy_strerror(code);
      return;
    }
    current.store(new Connections(fork_generation()), std::memory_order_release);
  }
  ~Shared() {
    // Connections made before a fork are abandoned in the child (ForkState).
    Connections* connections = current.load(std::memory_order_acquire);
    if (connections != nullptr && connections->generation == fork_generation()) delete connections;
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // This process's connections: a child made by fork makes new ones on its
  // first call, and abandons those it inherited.
  Connections& connections() const {
    Connections* connections = current.load(std::memory_order_acquire);
    const std::uint64_t generation = fork_generation();
    if (connections->generation == generation) return *connections;
    auto fresh = std::make_unique<Connections>(generation);
    if (current.compare_exchange_strong(connections, fresh.get(), std::memory_order_acq_rel))
      return *fresh.release();
    return *connections;  // another thread of this process made them first
  }

  // Gives a new TLS connection the client's parsed roots.
  static CURLcode install_roots(CURL*, void* ssl_ctx, void* user) noexcept {
    auto& state = *static_cast<CallState*>(user);
    try {
      static_cast<const Shared*>(state.client)->roots().install(ssl_ctx);
      return CURLE_OK;
    } catch (const std::bad_alloc&) {
      state.out_of_memory = true;
      return CURLE_OUT_OF_MEMORY;
    } catch (...) {
      return CURLE_SSL_CACERT_BADFILE;
    }
  }

  // Handles for one call: kept ones when there are, else new ones set up
  // with the options that every call shares; empty when libcurl cannot
  // make them or set them up.
  CallHandles take(Connections& connections) const {
    {
      const std::lock_guard guard(connections.idle_mutex);
      if (!connections.idle.empty()) {
        CallHandles handles = std::move(connections.idle.back());
        connections.idle.pop_back();
        return handles;
      }
    }
    CallHandles handles{std::unique_ptr<CURL, EasyDeleter>(curl_easy_init()),
                        std::unique_ptr<CURLM, MultiDeleter>(curl_multi_init())};
    if (!handles.easy || !handles.multi ||
        set_up(handles.easy.get(), connections.share) != CURLE_OK)
      return {};
    return handles;
  }

  // The options of a new easy handle that are the same for every call.
  CURLcode set_up(CURL* h, CURLSH* share) const {
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SHARE, share);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // No file or directory of roots: a new TLS connection gets the client's
    // parsed store.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &Shared::install_roots);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    return code;
  }

  // Parsed when the first TLS connection needs them.
  const RootStore& roots() const {
    std::call_once(roots_parsed, [this] {
      parsed_roots = own_roots.empty() ? RootStore::embedded() : RootStore::from_pem(own_roots);
    });
    return *parsed_roots;
  }

  std::string init_error;  // empty when the client is usable
  std::string own_roots;   // empty: the embedded bundle
  mutable std::once_flag roots_parsed;
  mutable std::shared_ptr<const RootStore> parsed_roots;
  mutable std::atomic<Connections*> current{nullptr};  // of this process's fork generation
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
  Connections& connections = shared_->connections();
  if (!connections.init_error.empty())
    return fail(TransportFailure::Builder, connections.init_error);
  // libcurl takes C strings: a NUL would cut the text short and a line
  // break would split a header line.
  if (has_control_byte(request.address))
    return fail(TransportFailure::Builder, "the address holds a control character");
  for (const HttpHeader& header : request.headers) {
    if (has_control_byte(header.value))
      return fail(TransportFailure::Builder,
                  "the value of header " + header.name + " holds a control character");
  }

  // The handles of this call, taken from the client and given back when
  // the call ends.
  class HandleLease {
   public:
    HandleLease(const Shared& shared, Connections& connections)
        : connections_(connections), handles_(shared.take(connections)) {}
    ~HandleLease() {
      if (!handles_.easy || !handles_.multi) return;
      if (connections_.generation != fork_generation()) {
        // This is a child forked during the call (by a signal handler that
        // the interrupt check ran): the handles are its parent's and are
        // never touched again (ForkState).
        (void)handles_.easy.release();
        (void)handles_.multi.release();
        return;
      }
      if (added) curl_multi_remove_handle(handles_.multi.get(), handles_.easy.get());
      connections_.give_back(std::move(handles_));
    }
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;

    CURL* easy() const { return handles_.multi ? handles_.easy.get() : nullptr; }
    CURLM* multi() const { return handles_.multi.get(); }

    bool added = false;  // the easy handle is in the multi handle

   private:
    Connections& connections_;
    CallHandles handles_;
  };
  // Everything the handle is pointed at during the call is declared before
  // the lease, so that it outlives the handle's removal from its multi
  // handle: removing an abandoned transfer may still call back into
  // `state` or write `error_buffer`. The next call sets every one of these
  // options again.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  CallState state;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HandleLease lease(*shared_, connections);
  CURL* h = lease.easy();
  if (h == nullptr) return fail(TransportFailure::Builder, "failed to create HTTP handle");

  // Parsed without guessing or defaulting a scheme: an address without
  // one is refused.
  if (!url) return fail(TransportFailure::Builder, "failed to create HTTP handle");
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, request.address.c_str(), 0);
      code != CURLUE_OK)
    return fail(TransportFailure::Builder, curl_url_strerror(code));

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

  state.handle = h;
  state.client = shared_.get();
  state.max_body = limits.max_body_bytes;

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  // The rest was set when the handle was made (Shared::set_up).
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connect_timeout));
  set(CURLOPT_TIMEOUT_MS, milliseconds(limits.total_timeout));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(CURLOPT_POSTFIELDS, request.body.data());
  set(CURLOPT_HEADERDATA, &state);
  set(CURLOPT_WRITEDATA, &state);
  set(CURLOPT_XFERINFODATA, &state);
  set(CURLOPT_OPENSOCKETDATA, &state);
  set(CURLOPT_SSL_CTX_DATA, &state);
  if (code != CURLE_OK) return fail(TransportFailure::Builder, curl_easy_strerror(code));

  if (curl_multi_add_handle(lease.multi(), h) != CURLM_OK)
    return fail(TransportFailure::Builder, "failed to create HTTP handle");
  lease.added = true;
  code = run_transfer(lease.multi(), h, state);
  // The handle goes back to the client as the exception leaves; the
  // connection of the abandoned transfer is closed, not reused.
  if (state.interrupted) throw Interrupted();
  reply.status = state.status;
  if (code == CURLE_OK && state.status) {
    reply.body = std::move(state.body);
    return reply;
  }
  if (state.out_of_memory)
    return fail(state.status ? TransportFailure::Body : TransportFailure::Sending, "out of memory");
  if (state.too_large) {
    return fail(TransportFailure::Body, "response body larger than " +
                                            std::to_string(limits.max_body_bytes) + " bytes");
  }
  if (code == CURLE_OPERATION_TIMEDOUT)
    return fail(TransportFailure::Sending, "operation timed out");
  // libcurl ends a reply whose head is cut short without a failure.
  if (code == CURLE_OK)
    return fail(TransportFailure::Sending,
                "the transfer ended without a response status: the response head was cut short");
  const std::string_view detail =
      error_buffer[0] != '\0' ? std::string_view(error_buffer) : curl_easy_strerror(code);
  if (is_builder_code(code)) return fail(TransportFailure::Builder, detail);
  return fail(state.status ? TransportFailure::Body : TransportFailure::Sending, detail);
}

}  // namespace qel
