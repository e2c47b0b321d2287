#pragma once
// The HTTP(S) client of LLM calls, over libcurl. Copies share one
// connection cache, DNS cache and TLS session cache, the easy handles of
// earlier calls and the parsed root certificates, so that the calls made
// through one client (all the runs of a Korvane object) reuse their
// connection; all of it goes with the last copy. A child made by fork
// never uses what it inherited: its copies of the connections' sockets are
// replaced at the fork by sockets connected to nothing, a call that was
// under way when the process forked fails in the child at once, and the
// child's first call starts with new handles, a new cache and new
// connections, while the parent keeps its own. Every descriptor of the
// client and of libcurl is close-on-exec; libcurl's socket pairs (a new
// multi handle's wake-up pair, the pair of a name's resolve) only once
// libcurl has made them, so a program started by another thread just then
// may inherit one.
//
// Every call runs on the caller's thread, on an easy handle that no other
// call uses meanwhile: http and https only, no redirect followed (a 3xx is
// read like any reply), TLS 1.2 or later with the peer and host name always
// verified against the root certificates embedded at build time (parsed
// once per process), proxies as libcurl reads them from the environment,
// no Accept-Encoding, no "Expect: 100-continue". A request goes out at
// most once: when a kept connection dies after any byte of it was written,
// the call fails rather than send it again on a new one. While a call
// waits, the interrupt check runs at least every 100 ms; when it asks to
// stop, the transfer is abandoned and the call throws Interrupted.
#include <memory>
#include <string>

#include "engine/llm/client/http_transport.h"

namespace qel {

class LlmClient final : public HttpTransport {
 public:
  // Never fails: when libcurl cannot be set up (out of memory, say), a
  // call returns that as a builder error, and the next call tries again.
  LlmClient();

  // Trusts only the PEM certificates in `roots` instead of the embedded
  // bundle (for tests against a local TLS server).
  static LlmClient trusting_only(std::string roots);

  TransportReply post(const HttpRequest& request, const TransportLimits& limits) const override;

  // What the copies of one client share (defined with the client).
  struct Shared;

 private:
  explicit LlmClient(std::string roots);

  std::shared_ptr<const Shared> shared_;
};

}  // namespace qel
