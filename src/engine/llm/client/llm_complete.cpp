#include "engine/llm/client/llm_complete.h"

#include "core/text/control_bytes.h"

#include "engine/llm/client/provider_dialect.h"
#include "engine/llm/client/provider_request.h"
#include "engine/llm/client/reply_mapping.h"

namespace qel {

LlmOutcome chat_request(const HttpTransport& transport, const LlmConfig& config,
                        const std::vector<ChatMessage>& messages, const TransportLimits& limits) {
  const HttpRequest request = build_request(config, messages);
  const auto refuse = [&](std::string_view detail) {
    return LlmError::for_call(
        transport_failure_text(TransportFailure::Builder, request.address, detail), config);
  };
  if (has_control_byte(config.model)) return refuse("the model name holds a control character");
  if (has_control_byte(config.api_key)) return refuse("the API key holds a control character");

  TransportReply reply = transport.post(request, limits);
  if (reply.failure != TransportFailure::None)
    return LlmError::for_call(reply.failure_text, config, reply.status);
  return map_reply(config, dialect_for(config.provider), reply.status.value_or(0), reply.body);
}

LlmOutcome llm_complete(const HttpTransport& client, const LlmConfig& config,
                        std::string_view input, std::optional<std::string_view> system,
                        const TransportLimits& limits) {
  return chat_request(client, config, build_chat_messages(config, input, system), limits);
}

}  // namespace qel
