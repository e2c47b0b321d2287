#pragma once
// One POST request and what came back of it, independent of the HTTP
// library that carries it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/llm/client/provider_request.h"
#include "core/text/control_bytes.h"

namespace qel {

struct TransportLimits {
  // Until the connection (TLS included) stands.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The whole call, from resolving the host to the last body byte.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(600)};
  // A reply body beyond this many bytes fails the call.
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

enum class TransportFailure : uint8_t {
  None,
  Builder,  // the request could not be made: nothing was sent
  Sending,  // no final response head arrived: no status
  Body,     // the head arrived but the body could not be read: status kept
};

struct TransportReply {
  TransportFailure failure = TransportFailure::None;
  std::optional<std::uint16_t> status;  // of the final (non-1xx) response head
  std::string body;                     // whole, when failure is None
  // What failed, in the words of libcurl or the client; the text shown is
  // transport_failure_text's.
  std::string failure_detail;
};

// "builder error", "error sending request" or "request or response body
// error", then " for url ({address})" and ": {detail}". The address's
// user-info and secret query values are shown as "****" (mask_address) and
// its control bytes percent-encoded (percent_encode_control_bytes).
std::string transport_failure_text(TransportFailure kind, std::string_view address,
                                   std::string_view detail);

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends `request` once and reads the whole reply. Every failure is in the
  // reply, but for a stop requested through the interrupt check
  // (core/interrupt) while the request is under way: that throws
  // Interrupted.
  virtual TransportReply post(const HttpRequest& request, const TransportLimits& limits) const = 0;
};

}  // namespace qel
