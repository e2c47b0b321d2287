#pragma once
// The chat completion call: one request to the configured provider, its
// reply read and mapped. Blocks the calling thread until done; every
// failure comes back as an LlmError, none is thrown, but for Interrupted
// when the user asks to stop meanwhile (HttpTransport::post).
#include <optional>
#include <string_view>
#include <vector>

#include "engine/llm/client/chat_message.h"
#include "engine/llm/client/http_transport.h"
#include "engine/llm/client/llm_response.h"
#include "engine/llm/llm_config.h"

namespace qel {

// Sends `messages` in the provider's protocol through `transport`. A
// control byte in the model name or the key fails as a builder error
// before anything is sent. Every failure text is cleared of the secrets
// the call was given (config.secrets), those in the request's address
// before the text shows it (transport_failure_text).
LlmOutcome chat_request(const HttpTransport& transport, const LlmConfig& config,
                        const std::vector<ChatMessage>& messages,
                        const TransportLimits& limits = {});

// chat_request with build_chat_messages(config, input, system).
LlmOutcome llm_complete(const HttpTransport& client, const LlmConfig& config,
                        std::string_view input, std::optional<std::string_view> system,
                        const TransportLimits& limits = {});

}  // namespace qel
