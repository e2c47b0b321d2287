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
// connections, while the parent keeps its own. No descriptor of the client
// or of libcurl is inherited by a program that the process starts: the
// client resolves the host name of a call itself, on a thread of its own
// that opens none, and hands libcurl the addresses (libcurl's own resolver
// thread would open an inheritable socket pair); the request still names
// the host, and TLS still checks the certificate against it.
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

#include "engine/llm/client/host_lookup.h"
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

  // Looks the calls' host names up with `lookup` instead of the system
  // resolver (for tests of lookups that fail or never end), trusting the
  // PEM certificates in `roots` when there are any.
  static LlmClient looking_up_hosts_with(HostLookup lookup, std::string roots = {});

  TransportReply post(const HttpRequest& request, const TransportLimits& limits) const override;

  // What the copies of one client share (defined with the client).
  struct Shared;

 private:
  LlmClient(std::string roots, HostLookup lookup);

  std::shared_ptr<const Shared> shared_;
};

}  // namespace qel
