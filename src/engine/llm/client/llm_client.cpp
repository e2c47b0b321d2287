#include "engine/llm/client/llm_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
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
#include "core/sync/never_destroyed.h"
#include "core/sync/once_flag.h"
#include "engine/llm/client/root_store.h"
#include "engine/llm/curl_owners.h"

namespace qel {
namespace {

// A child made by fork shares its parent's sockets. Were it to send on a
// connection its parent keeps, or read from it, the two would read each
// other's replies; were it to close one the way libcurl does (a TLS
// close_notify, a shutdown), the parent's connection would break. So every
// socket that a client's connections use is listed here, and in the child
// the fork handler below puts a socket connected to nothing (a stand-in) on
// each of their numbers before any code of the child runs, which leaves the
// parent's connection as it is, and moves the process to a new fork
// generation. A client's handles and shared cache belong to the generation
// that made them: the child's first call makes new ones, and the inherited
// ones are abandoned, never cleaned up (curl_easy_cleanup,
// curl_multi_remove_handle and curl_share_cleanup may write on their
// connections, a TLS close_notify among others). What they hold stays
// allocated in the child: one set per client and fork. A call that was
// under way when its process forked (a signal handler run by the interrupt
// check may fork) ends in the child as soon as it is back from the fork,
// touching none of it. The stand-ins keep the numbers that the abandoned
// handles name, so that no descriptor the child opens later can land on
// one of them and be written or closed by libcurl; they are closed with the
// client that held the numbers.
struct ClientSocket {
  curl_socket_t fd;
  ino_t inode;  // of what the number holds, so that a number reused by others is never taken for it
  const LlmClient::Shared* owner;  // the client whose call opened the socket
  bool stand_in;                   // the socket was replaced at a fork
};
struct ForkState {
  std::mutex mutex;  // held across fork(), so the list is whole in the child
  std::vector<ClientSocket> sockets;
  std::atomic<std::uint64_t> generation{0};
};
// The process's ForkState, made before any code runs: its first use
// allocates nothing and cannot fail (fork_generation() is noexcept).
constinit NeverDestroyed<ForkState> fork_state_storage;
ForkState& fork_state() noexcept { return fork_state_storage.value; }
std::uint64_t fork_generation() noexcept {
  return fork_state().generation.load(std::memory_order_acquire);
}

bool holds(curl_socket_t fd, ino_t inode) noexcept {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == inode;
}

// A socket connected to nothing: reading or writing it fails, and closing
// it touches no connection.
int make_stand_in() noexcept { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void before_fork() noexcept { fork_state().mutex.lock(); }
void after_fork_in_parent() noexcept { fork_state().mutex.unlock(); }
void after_fork_in_child() noexcept {
  ForkState& state = fork_state();
  int stand_in = -1;
  ino_t stand_in_inode = 0;
  bool stand_in_listed = false;  // it sits on a listed number itself
  std::size_t kept = 0;
  for (ClientSocket socket : state.sockets) {
    if (!socket.stand_in) {
      if (!holds(socket.fd, socket.inode)) continue;  // no longer the client's
      if (stand_in < 0) {
        stand_in = make_stand_in();
        // With no number free, this socket's number is freed for it.
        if (stand_in < 0 && close(socket.fd) == 0) stand_in = make_stand_in();
        struct stat info {};
        if (stand_in >= 0 && fstat(stand_in, &info) == 0) {
          stand_in_inode = info.st_ino;
        } else {  // closed, as the last resort
          if (stand_in >= 0) close(stand_in);
          stand_in = -1;
          close(socket.fd);
          continue;
        }
      }
      if (stand_in == socket.fd) {
        stand_in_listed = true;
      } else if (dup3(stand_in, socket.fd, O_CLOEXEC) < 0) {
        close(socket.fd);
        continue;
      }
      socket.inode = stand_in_inode;
      socket.stand_in = true;
    }
    state.sockets[kept++] = socket;
  }
  state.sockets.erase(state.sockets.begin() + static_cast<std::ptrdiff_t>(kept),
                      state.sockets.end());
  if (stand_in >= 0 && !stand_in_listed) close(stand_in);
  state.generation.fetch_add(1, std::memory_order_acq_rel);
  state.mutex.unlock();
}

// Closes the stand-ins that hold numbers for `owner` (see ForkState).
void close_stand_ins(const LlmClient::Shared* owner) noexcept {
  ForkState& fork = fork_state();
  const std::lock_guard guard(fork.mutex);
  std::erase_if(fork.sockets, [&](const ClientSocket& socket) {
    if (!socket.stand_in || socket.owner != owner) return false;
    if (holds(socket.fd, socket.inode)) close(socket.fd);
    return true;
  });
}

// libcurl's process-wide state, set up for every client, with the fork
// handlers. A failure is not kept: the next call tries again, since what
// failed (memory, most likely) may be there by then.
CURLcode global_init() {
  static std::mutex mutex;
  static std::atomic<bool> ready{false};
  static bool fork_handlers = false;  // registered, never twice
  if (ready.load(std::memory_order_acquire)) return CURLE_OK;
  const std::lock_guard guard(mutex);
  if (ready.load(std::memory_order_relaxed)) return CURLE_OK;
  if (!fork_handlers) {
    if (pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) != 0)
      return CURLE_OUT_OF_MEMORY;
    fork_handlers = true;
  }
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code == CURLE_OK) ready.store(true, std::memory_order_release);
  return code;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl makes some descriptors of its own with socketpair(), which makes
// them inheritable, and names them nowhere: a multi handle's wake-up pair
// and, while a name is resolved on a thread of libcurl's, the pair that
// reports back. Each is found where socketpair() puts it, on the two lowest
// free descriptor numbers taken just before it is made, and made
// close-on-exec once it is there. What libcurl uses the pair for tells it
// from a socket that another thread opened on those numbers meanwhile; a
// pair found elsewhere stays as libcurl made it.
struct PairNumbers {
  int lower = -1;
  int upper = -1;
};

PairNumbers lowest_free_numbers() noexcept {
  PairNumbers numbers;
  numbers.lower = eventfd(0, EFD_CLOEXEC);
  if (numbers.lower >= 0) numbers.upper = eventfd(0, EFD_CLOEXEC);
  if (numbers.lower >= 0) close(numbers.lower);
  if (numbers.upper >= 0) close(numbers.upper);
  if (numbers.upper < 0) numbers.lower = -1;
  return numbers;
}

// An inheritable AF_UNIX stream socket, as socketpair() makes for libcurl.
bool is_inheritable_pair_end(int fd) noexcept {
  int domain = 0;
  int type = 0;
  socklen_t length = sizeof domain;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 ||
      domain != AF_UNIX)
    return false;
  length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
    return false;
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

bool is_inheritable_pair(PairNumbers numbers) noexcept {
  return is_inheritable_pair_end(numbers.lower) && is_inheritable_pair_end(numbers.upper);
}

void make_close_on_exec(PairNumbers numbers) noexcept {
  (void)fcntl(numbers.lower, F_SETFD, FD_CLOEXEC);
  (void)fcntl(numbers.upper, F_SETFD, FD_CLOEXEC);
}

// A new multi handle, its wake-up pair close-on-exec: it is told by the
// byte that curl_multi_wakeup writes into its lower end, read back at once.
CURLM* new_multi_handle() noexcept {
  const PairNumbers numbers = lowest_free_numbers();
  CURLM* multi = curl_multi_init();
  if (multi == nullptr || !is_inheritable_pair(numbers) || curl_multi_wakeup(multi) != CURLM_OK)
    return multi;
  int pending = 0;
  if (ioctl(numbers.lower, FIONREAD, &pending) == 0 && pending == 1) {
    char byte = 0;
    (void)read(numbers.lower, &byte, 1);
    make_close_on_exec(numbers);
  }
  return multi;
}

// The resolver's pair, once its resolve has begun: it is told by libcurl
// waiting on its lower end.
void make_resolver_pair_close_on_exec(CURLM* multi, PairNumbers numbers) noexcept {
  if (!is_inheritable_pair(numbers) || numbers.lower >= FD_SETSIZE) return;
  fd_set read_set;
  fd_set write_set;
  fd_set error_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&error_set);
  int highest = -1;
  if (curl_multi_fdset(multi, &read_set, &write_set, &error_set, &highest) == CURLM_OK &&
      FD_ISSET(numbers.lower, &read_set))
    make_close_on_exec(numbers);
}

// What the callbacks of one call collect.
struct CallState {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  std::string body;
  std::optional<std::uint16_t> status;  // set by the final (non-1xx) head
  const LlmClient::Shared* client = nullptr;  // whose call it is
  std::uint64_t generation = 0;               // the fork generation that started the transfer
  long request_bytes = -1;  // libcurl's count of request bytes written when the first attempt began
  PairNumbers resolver_pair;  // where the pair of a resolve just begun is to be
  bool too_large = false;
  bool out_of_memory = false;   // a callback could not allocate
  bool unusable_roots = false;  // the roots to trust hold one OpenSSL cannot use
  bool interrupted = false;     // the interrupt check asked to stop
  bool forked = false;          // this is a child forked during the call
  bool resend_refused = false;  // the request was written on a connection that died
};

// True in a child forked during the call (ForkState): the transfer is its
// parent's, and the call must end without touching it.
bool forked(CallState& state) noexcept {
  if (state.generation == fork_generation()) return false;
  state.forked = true;
  return true;
}

// The callbacks below are called from libcurl's C frames, which nothing
// thrown may cross: each is noexcept and turns a failure into an aborted
// transfer that the call reports once libcurl has returned.

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& state = *static_cast<CallState*>(user);
  if (forked(state)) return 0;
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
  if (forked(state)) return 0;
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

// Called before the request goes out on a connection, and again when
// libcurl means to send it anew on a new connection because a kept one
// died. Once any byte of it was written, the provider may have read the
// request and acted on it: it is not sent again. A kept connection found
// dead before anything was written is replaced.
int on_prerequest(void* user, char*, char*, int, int) noexcept {
  auto& state = *static_cast<CallState*>(user);
  if (forked(state)) return CURL_PREREQFUNC_ABORT;
  long written = 0;
  curl_easy_getinfo(state.handle, CURLINFO_REQUEST_SIZE, &written);
  if (state.request_bytes < 0) {
    state.request_bytes = written;
    return CURL_PREREQFUNC_OK;
  }
  if (written == state.request_bytes) return CURL_PREREQFUNC_OK;
  state.resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// Called before libcurl resolves a name on a thread of its own, which
// makes a socket pair first (see PairNumbers).
int on_resolver_start(void*, void*, void* user) noexcept {
  auto& state = *static_cast<CallState*>(user);
  if (forked(state)) return 1;
  state.resolver_pair = lowest_free_numbers();
  return 0;
}

// Opens the socket of a new connection and lists it for the fork handler
// (ClientSocket), both under the list's lock so that no fork falls between.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  auto& state = *static_cast<CallState*>(user);
  if (forked(state)) return CURL_SOCKET_BAD;
  ForkState& fork = fork_state();
  const std::lock_guard guard(fork.mutex);
  try {
    fork.sockets.reserve(fork.sockets.size() + 1);
  } catch (const std::bad_alloc&) {
    state.out_of_memory = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return CURL_SOCKET_BAD;
  }
  fork.sockets.push_back({fd, info.st_ino, state.client, false});
  return fd;
}

// Closes a socket of the client's connections; a number that is not one
// (a stand-in put there at a fork, or a number reused since) is left alone.
int close_socket(void*, curl_socket_t fd) noexcept {
  ForkState& fork = fork_state();
  const std::lock_guard guard(fork.mutex);
  const auto listed = std::find_if(fork.sockets.begin(), fork.sockets.end(),
                                   [&](const ClientSocket& socket) { return socket.fd == fd; });
  if (listed == fork.sockets.end() || listed->stand_in) return 0;
  const bool ours = holds(fd, listed->inode);
  *listed = fork.sockets.back();
  fork.sockets.pop_back();
  return ours ? close(fd) : 0;
}

// Drives the one transfer that `multi` holds to its end and returns its
// outcome. The interrupt check runs after every wait: libcurl calls the
// progress callback (on_progress) as often as it likes, on an idle transfer
// perhaps only once a second. A signal handler that the check runs may
// fork: in the child, the transfer is left as it is.
CURLcode run_transfer(CURLM* multi, CURL* easy, CallState& state) {
  int running = 1;
  while (running != 0) {
    CURLMcode code = curl_multi_perform(multi, &running);
    if (state.forked) return CURLE_ABORTED_BY_CALLBACK;
    if (state.resolver_pair.lower >= 0) {
      make_resolver_pair_close_on_exec(multi, state.resolver_pair);
      state.resolver_pair = {};
    }
    if (code == CURLM_OK && running != 0) {
      code = curl_multi_poll(multi, nullptr, 0, kInterruptCheckIntervalMs, nullptr);
      if (code == CURLM_OK && interrupt_requested()) {
        state.interrupted = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
      if (forked(state)) return CURLE_ABORTED_BY_CALLBACK;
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

// Called by libcurl during a transfer: a requested interrupt aborts it, and
// so does a fork made by the check (in the child).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& state = *static_cast<CallState*>(user);
  if (forked(state)) return 1;
  if (interrupt_requested()) {
    state.interrupted = true;
    return 1;
  }
  return forked(state) ? 1 : 0;
}

// CURLE_TOO_LARGE, by its number: libcurl 8.x keeps the soname of 7.x, so a
// module built against older headers may run with a libcurl that reports it.
constexpr CURLcode kCurlTooLarge = static_cast<CURLcode>(100);

// Failures that mean the request itself could not be made. libcurl also
// reports a reply it cannot read as HTTP as an unsupported protocol; that
// one comes after the request was sent.
bool is_builder_code(CURLcode code, bool request_sent) {
  return (code == CURLE_UNSUPPORTED_PROTOCOL && !request_sent) || code == CURLE_URL_MALFORMAT ||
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
    // libcurl was set up for the process before (global_init), so a cache
    // it does not make is one it could not allocate.
    share = curl_share_init();
    if (share == nullptr) {
      init_error = "out of memory";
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
    if (code != CURLSHE_OK)
      init_error = code == CURLSHE_NOMEM ? "out of memory" : curl_share_strerror(code);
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
    std::string error;
    (void)connections(error);  // when they cannot be made now, the first call tries again
  }
  ~Shared() {
    // Connections made before a fork are abandoned in the child (ForkState).
    Connections* connections = current.load(std::memory_order_acquire);
    if (connections != nullptr && connections->generation == fork_generation()) delete connections;
    close_stand_ins(this);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // This process's connections: a child made by fork makes new ones on its
  // first call, and abandons those it inherited. Null, with the reason in
  // `error`, when libcurl cannot be set up now; nothing of the failure is
  // kept, so the next call tries again.
  Connections* connections(std::string& error) const {
    Connections* connections = current.load(std::memory_order_acquire);
    const std::uint64_t generation = fork_generation();
    if (connections != nullptr && connections->generation == generation) return connections;
    if (const CURLcode code = global_init(); code != CURLE_OK) {
      error = curl_easy_strerror(code);
      return nullptr;
    }
    auto fresh = std::make_unique<Connections>(generation);
    if (!fresh->init_error.empty()) {
      error = fresh->init_error;
      return nullptr;
    }
    if (current.compare_exchange_strong(connections, fresh.get(), std::memory_order_acq_rel))
      return fresh.release();
    return connections;  // another thread of this process made them first
  }

  // Gives a new TLS connection the client's parsed roots.
  static CURLcode install_roots(CURL*, void* ssl_ctx, void* user) noexcept {
    auto& state = *static_cast<CallState*>(user);
    try {
      if (forked(state)) return CURLE_ABORTED_BY_CALLBACK;
      state.client->roots().install(ssl_ctx);
      return CURLE_OK;
    } catch (const std::bad_alloc&) {
      state.out_of_memory = true;
      return CURLE_OUT_OF_MEMORY;
    } catch (const UnusableRootCertificate&) {
      state.unusable_roots = true;
      return CURLE_SSL_CACERT_BADFILE;
    } catch (...) {
      return CURLE_SSL_CACERT_BADFILE;
    }
  }

  // Handles for one call: kept ones when there are, else new ones set up
  // with the options that every call shares; empty when libcurl cannot
  // make them or set them up, with why in `failure`. libcurl was set up for
  // the process before (global_init), so a handle it does not make is one
  // it could not allocate.
  CallHandles take(Connections& connections, CURLcode& failure) const {
    {
      const std::lock_guard guard(connections.idle_mutex);
      if (!connections.idle.empty()) {
        CallHandles handles = std::move(connections.idle.back());
        connections.idle.pop_back();
        return handles;
      }
    }
    CallHandles handles{std::unique_ptr<CURL, EasyDeleter>(curl_easy_init()),
                        std::unique_ptr<CURLM, MultiDeleter>(new_multi_handle())};
    failure = !handles.easy || !handles.multi ? CURLE_OUT_OF_MEMORY
                                              : set_up(handles.easy.get(), connections.share);
    if (failure != CURLE_OK) return {};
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
    set(CURLOPT_PREREQFUNCTION, &on_prerequest);
    set(CURLOPT_RESOLVER_START_FUNCTION, &on_resolver_start);
    // A transfer that ends while its host name is still being resolved (an
    // interrupt, the connect or total deadline) ends at once: libcurl
    // leaves its lookup thread to finish alone instead of waiting for the
    // name server. The thread keeps only what libcurl gave it (a copy of
    // the name, its end of the resolver's socket pair) and the system
    // resolver's own socket, and frees them when the lookup returns; it
    // touches no handle, share or callback data.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    return code;
  }

  // Parsed when the first TLS connection needs them.
  const RootStore& roots() const {
    roots_parsed.call_once([this] {
      parsed_roots = own_roots.empty() ? RootStore::embedded() : RootStore::from_pem(own_roots);
    });
    return *parsed_roots;
  }

  std::string own_roots;  // empty: the embedded bundle
  mutable OnceFlag roots_parsed;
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
    reply.failure_detail = std::string(detail);
    return std::move(reply);
  };

  std::string init_error;
  Connections* const made = shared_->connections(init_error);
  if (made == nullptr) return fail(TransportFailure::Builder, init_error);
  Connections& connections = *made;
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
        : connections_(connections), handles_(shared.take(connections, failure_)) {}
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
    // No handles, as libcurl could not allocate them.
    bool out_of_memory() const { return failure_ == CURLE_OUT_OF_MEMORY; }

    bool added = false;  // the easy handle is in the multi handle

   private:
    CURLcode failure_ = CURLE_OK;  // before handles_, which take() sets it with
    Connections& connections_;
    CallHandles handles_;
  };
  // Everything the handle is pointed at during the call is declared before
  // the lease, so that it outlives the handle's removal from its multi
  // handle: removing an abandoned transfer may still call back into
  // `state` or write `error_buffer`. The next call sets every one of these
  // options again.
  CurlUrl url(curl_url());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  CallState state;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HandleLease lease(*shared_, connections);
  // What libcurl cannot allocate while the call is set up reads as out of
  // memory, as a transfer that it ends out of memory does.
  const auto out_of_memory = [&] { return fail(TransportFailure::Builder, "out of memory"); };
  CURL* h = lease.easy();
  if (h == nullptr) {
    return lease.out_of_memory() ? out_of_memory()
                                 : fail(TransportFailure::Builder, "failed to create HTTP handle");
  }

  // Parsed without guessing or defaulting a scheme: an address without
  // one is refused.
  if (!url) return out_of_memory();
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, request.address.c_str(), 0);
      code != CURLUE_OK)
    return code == CURLUE_OUT_OF_MEMORY ? out_of_memory()
                                        : fail(TransportFailure::Builder, curl_url_strerror(code));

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
    if (!add_header(line)) return out_of_memory();
  }
  if (!add_header("Expect:")) return out_of_memory();

  state.handle = h;
  state.client = shared_.get();
  state.generation = connections.generation;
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
  set(CURLOPT_PREREQDATA, &state);
  set(CURLOPT_RESOLVER_START_DATA, &state);
  set(CURLOPT_OPENSOCKETDATA, &state);
  set(CURLOPT_SSL_CTX_DATA, &state);
  if (code != CURLE_OK) {
    return code == CURLE_OUT_OF_MEMORY ? out_of_memory()
                                       : fail(TransportFailure::Builder, curl_easy_strerror(code));
  }

  if (const CURLMcode added = curl_multi_add_handle(lease.multi(), h); added != CURLM_OK) {
    return added == CURLM_OUT_OF_MEMORY
               ? out_of_memory()
               : fail(TransportFailure::Builder, "failed to create HTTP handle");
  }
  lease.added = true;
  code = run_transfer(lease.multi(), h, state);
  // The handle goes back to the client as the exception leaves; the
  // connection of the abandoned transfer is closed, not reused.
  if (state.interrupted) throw Interrupted();
  if (state.forked) {
    return fail(TransportFailure::Sending,
                "the process forked during the call: the forked process does not go on with "
                "its parent's transfer");
  }
  reply.status = state.status;
  if (code == CURLE_OK && state.status) {
    reply.body = std::move(state.body);
    return reply;
  }
  if (state.resend_refused) {
    return fail(TransportFailure::Sending,
                "the connection closed before a reply; the request is not sent again");
  }
  // Before 8.6, libcurl fails with CURLE_OUT_OF_MEMORY, saying nothing of
  // its own, both when an allocation of its own failed and when a reply
  // header line is longer than it keeps (CURL_MAX_HTTP_HEADER): nothing it
  // reports tells the two apart, and either reads as out of memory. From
  // 8.6 on, such a line ends the transfer with CURLE_TOO_LARGE, which also
  // stands for a part of the request over one of libcurl's limits.
  if (state.out_of_memory || code == CURLE_OUT_OF_MEMORY)
    return fail(state.status ? TransportFailure::Body : TransportFailure::Sending, "out of memory");
  if (state.unusable_roots)
    return fail(TransportFailure::Sending, "a root certificate given to trust cannot be used");
  if (code == kCurlTooLarge) {
    return fail(state.status ? TransportFailure::Body : TransportFailure::Sending,
                "a header or field was larger than libcurl allows");
  }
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
  long request_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
  const std::string_view detail =
      error_buffer[0] != '\0' ? std::string_view(error_buffer) : curl_easy_strerror(code);
  if (is_builder_code(code, request_bytes > 0)) return fail(TransportFailure::Builder, detail);
  return fail(state.status ? TransportFailure::Body : TransportFailure::Sending, detail);
}

}  // namespace qel
