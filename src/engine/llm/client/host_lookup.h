#pragma once
// Looking up the addresses of a host name on a thread of its own, so that
// the caller can wait for the answer in short steps and stop waiting at any
// of them (the interrupt check between two steps, say).
//
// The lookup thread opens no descriptor of its own (the system resolver's
// sockets are close-on-exec) and runs with every signal blocked. A lookup
// that the caller stops waiting for goes on alone until its answer comes,
// then frees all it holds. A child made by fork while a lookup is under way
// does not have its thread: the child never waits for that lookup again and
// leaves what it holds allocated (one lookup per fork).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct HostAddresses {
  bool found = false;
  // Numeric texts, in the order the lookup gave them: IPv6 ones in
  // brackets ("[::1]"), IPv4 ones as they are ("127.0.0.1").
  std::vector<std::string> addresses;
};

// Looks up `host` for TCP connections to `port`. Must not throw: a failure,
// running out of memory included, is an answer without addresses.
using HostLookup = HostAddresses (*)(const std::string& host, const std::string& port) noexcept;

// The system resolver (getaddrinfo), asked for IPv4 and IPv6 addresses
// alike when this machine can make IPv6 sockets, else for IPv4 ones only.
// An address with a scope (a link-local IPv6 one) has no numeric text
// that names it alone: an answer holding one counts as not found.
HostAddresses lookup_host(const std::string& host, const std::string& port) noexcept;

class PendingLookup {
 public:
  // Starts `lookup` on a new thread; nullopt when no thread can be made.
  // Throws std::bad_alloc.
  static std::optional<PendingLookup> start(const std::string& host, const std::string& port,
                                            HostLookup lookup);

  PendingLookup(PendingLookup&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  PendingLookup& operator=(PendingLookup&&) = delete;
  PendingLookup(const PendingLookup&) = delete;
  PendingLookup& operator=(const PendingLookup&) = delete;
  // Lets go of the lookup, whether it has answered or not.
  ~PendingLookup();

  // Waits at most `limit` for the answer; true once it is there.
  bool wait_for(std::chrono::milliseconds limit);

  // The answer, once wait_for has returned true.
  const HostAddresses& answer() const;

  struct Block;

 private:
  explicit PendingLookup(Block* block) : block_(block) {}
  Block* block_;
};

}  // namespace qel
