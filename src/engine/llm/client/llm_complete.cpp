#include "engine/llm/client/llm_complete.h"

#include <cstdint>
#include <optional>

#include "core/text/control_bytes.h"

#include "engine/llm/client/provider_dialect.h"
#include "engine/llm/client/provider_request.h"
#include "engine/llm/client/reply_mapping.h"

namespace qel {

LlmOutcome chat_request(const HttpTransport& transport, const LlmConfig& config,
                        const std::vector<ChatMessage>& messages, const TransportLimits& limits) {
  const HttpRequest request = build_request(config, messages);
  // The address's secrets, as the transfer reads them and as known, are
  // masked before the text masks its user-info and percent-encodes its
  // control bytes, either of which could leave a secret in a spelling that
  // is no longer known.
  const auto failure = [&](TransportFailure kind, std::string_view detail,
                           std::optional<std::uint16_t> status) {
    const std::string address = config.secrets.mask_request_address(request.address);
    return LlmError::for_call(transport_failure_text(kind, address, detail), config, status);
  };
  if (has_control_byte(config.model))
    return failure(TransportFailure::Builder, "the model name holds a control character", {});
  if (has_control_byte(config.api_key))
    return failure(TransportFailure::Builder, "the API key holds a control character", {});

  TransportReply reply = transport.post(request, limits);
  if (reply.failure != TransportFailure::None)
    return failure(reply.failure, reply.failure_detail, reply.status);
  return map_reply(config, dialect_for(config.provider), reply.status.value_or(0), reply.body);
}

LlmOutcome llm_complete(const HttpTransport& client, const LlmConfig& config,
                        std::string_view input, std::optional<std::string_view> system,
                        const TransportLimits& limits) {
  return chat_request(client, config, build_chat_messages(config, input, system), limits);
}

}  // namespace qel
