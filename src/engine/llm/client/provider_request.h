#pragma once
// What is sent to a provider: the message list of a call, and the address,
// headers and body of its one POST request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/llm/client/chat_message.h"
#include "engine/llm/llm_config.h"

namespace qel {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string address;
  std::vector<HttpHeader> headers;  // in sending order
  std::string body;                 // JSON
};

// The system text (`system` when given, even empty; else the configured
// system prompt), then the user's input.
std::vector<ChatMessage> build_chat_messages(const LlmConfig& config, std::string_view input,
                                             std::optional<std::string_view> system);

// The POST request of the provider's protocol (dialect_for(config.provider))
// against default_base_url(config). The Gemini address carries the model as
// it is and the key percent-encoded (percent_encode), so that the key goes
// out whole whatever it holds.
HttpRequest build_request(const LlmConfig& config, const std::vector<ChatMessage>& messages);

}  // namespace qel
