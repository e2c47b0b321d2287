/*
 * Resolves a host name on a detached thread and hands the result over through a reference-counted
 * Block. start() makes the Block and the thread, run_lookup() stores the answer and signals, and
 * wait_for() sleeps until that signal or its limit. Neither side waits for the other to finish:
 * whichever drops its reference last deletes the Block.
 */
#include "engine/llm/client/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace qel {

// What the caller and the lookup thread share: each holds one reference,
// and the last to let go frees it.
struct PendingLookup::Block {
  Block(std::string host_name, std::string port_text, HostLookup function)
      : host(std::move(host_name)), port(std::move(port_text)), lookup(function) {}

  // Counts both holders before the thread exists, so a lookup that finishes before start() returns
  // drops it to 1, not 0.
  std::atomic<int> references{2};
  const std::string host;
  const std::string port;
  const HostLookup lookup;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;     // under `mutex`
  HostAddresses answer;  // written before `done` is set, read only after
};

namespace {

void let_go(PendingLookup::Block* block) noexcept {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
  // acquire-release order makes the other holder's writes visible before the delete.
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

void* run_lookup(void* argument) noexcept {
  auto* block = static_cast<PendingLookup::Block*>(argument);
  // Runs without the mutex, so that wait_for() can time out while the resolver is still busy.
  HostAddresses answer = block->lookup(block->host, block->port);
  {
    const std::lock_guard guard(block->mutex);
    block->answer = std::move(answer);
    block->done = true;
    block->answered.notify_all();
  }
  // Comes after the guard's scope: this may delete the block, and its mutex must be unlocked by
  // then.
  let_go(block);
  return nullptr;
}

// Whether this machine can make IPv6 sockets, asked once per process.
bool ipv6_works() noexcept {
  static const bool works = [] {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
  }();
  return works;
}

}  // namespace

HostAddresses lookup_host(const std::string& host, const std::string& port) noexcept {
  HostAddresses result;
  addrinfo hints{};
  hints.ai_family = ipv6_works() ? AF_UNSPEC : AF_INET;
  // With no socket type given, getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return result;
  try {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      if (entry->ai_family == AF_INET) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        result.addresses.emplace_back(text);
      } else if (entry->ai_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        if (address->sin6_scope_id != 0) {
          result.addresses.clear();
          break;
        }
        if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) continue;
        result.addresses.push_back(std::string("[") + text + "]");
      }
    }
  } catch (const std::bad_alloc&) {
    // A partial list is dropped, and catching here lets freeaddrinfo below still run.
    result.addresses.clear();
  }
  freeaddrinfo(found);
  result.found = !result.addresses.empty();
  return result;
}

std::optional<PendingLookup> PendingLookup::start(const std::string& host, const std::string& port,
                                                  HostLookup lookup) {
  auto* block = new Block(host, port, lookup);
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0) {
      // The new thread takes this thread's signal mask: every signal is
      // blocked while it is made, so that none is ever delivered to it.
      sigset_t all;
      sigset_t previous;
      sigfillset(&all);
      if (pthread_sigmask(SIG_SETMASK, &all, &previous) == 0) {
        pthread_t thread;
        started = pthread_create(&thread, &attributes, &run_lookup, block) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      }
    }
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    // Deleted outright rather than through let_go: no thread took the second reference, so the
    // count would stop at 1.
    delete block;
    return std::nullopt;
  }
  return PendingLookup(block);
}

PendingLookup::~PendingLookup() {
  if (block_ != nullptr) let_go(block_);
}

bool PendingLookup::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(block_->mutex);
  // The predicate is tested before sleeping and after each wake-up, so an earlier answer returns
  // true at once and a spurious wake-up does not.
  return block_->answered.wait_for(lock, limit, [&] { return block_->done; });
}

// Needs no lock after wait_for() has returned true, since the thread writes the answer only before
// setting `done`. The reference is good only while this PendingLookup lives.
const HostAddresses& PendingLookup::answer() const { return block_->answer; }

}  // namespace qel
