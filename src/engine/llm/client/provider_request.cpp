/*
 * Turns a configuration and an input text into the HTTP request of one chat call.
 * build_chat_messages makes the message list, and build_request picks the address, key placement
 * and JSON body by the provider's dialect. The body helpers differ mainly in where the system text
 * goes: OpenAI-compatible bodies keep it among the messages, while the other two lift it into a
 * field of its own. Nothing is sent here, and no state is kept between calls.
 */
#include "engine/llm/client/provider_request.h"

#include <utility>

#include "core/schema/json_codec.h"
#include "core/text/percent_encoding.h"
#include "engine/llm/client/provider_dialect.h"
#include "engine/llm/client/provider_request_records.h"

namespace qel {
namespace {

constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Wraps the text as a single part; the system instruction passes no role, turns of the
// conversation pass one.
GemContent gemini_content(std::optional<std::string> role, const std::string& text) {
  return GemContent{std::move(role), {GemPart{text}}};
}

std::string openai_body(const LlmConfig& config, const std::vector<ChatMessage>& messages) {
  return to_json(OaiReq{config.model, messages, config.max_tokens, config.temperature});
}

// The last "system" message is the system text; the others go out as they are.
std::string anthropic_body(const LlmConfig& config, const std::vector<ChatMessage>& messages) {
  // The configured temperature is not passed on in this dialect; the system text stays absent
  // unless a system message turns up below.
  AntReq req{config.model, {}, config.max_tokens, std::nullopt};
  for (const ChatMessage& m : messages) {
    if (m.role == "system") {
      req.system = m.content;
    } else {
      req.messages.push_back(m);
    }
  }
  return to_json(req);
}

// The last "system" message is the system instruction; "assistant" becomes
// "model" and every other role "user".
std::string gemini_body(const LlmConfig& config, const std::vector<ChatMessage>& messages) {
  GemReq req;
  for (const ChatMessage& m : messages) {
    if (m.role == "system") {
      req.system_instruction = gemini_content(std::nullopt, m.content);
    } else {
      req.contents.push_back(
          gemini_content(std::string(m.role == "assistant" ? "model" : "user"), m.content));
    }
  }
  req.generation_config = GemGenConfig{config.max_tokens, config.temperature};
  return to_json(req);
}

}  // namespace

// A given `system` wins over the configured prompt even when it is empty; with neither, the list
// holds the user message alone.
std::vector<ChatMessage> build_chat_messages(const LlmConfig& config, std::string_view input,
                                             std::optional<std::string_view> system) {
  std::vector<ChatMessage> messages;
  if (system) {
    messages.push_back({"system", std::string(*system)});
  } else if (config.system_prompt) {
    messages.push_back({"system", *config.system_prompt});
  }
  messages.push_back({"user", std::string(input)});
  return messages;
}

HttpRequest build_request(const LlmConfig& config, const std::vector<ChatMessage>& messages) {
  const std::string base = default_base_url(config);
  HttpRequest request;
  switch (dialect_for(config.provider)) {
    case LlmDialect::OpenAiCompatible:
      request.address = base + "/chat/completions";
      request.headers.push_back({"Authorization", "Bearer " + config.api_key});
      request.body = openai_body(config, messages);
      break;
    case LlmDialect::Anthropic:
      request.address = base + "/messages";
      request.headers.push_back({"x-api-key", config.api_key});
      request.headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
      request.body = anthropic_body(config, messages);
      break;
    case LlmDialect::Gemini:
      // The key travels in the query here, not in a header, so the address itself is secret;
      // encoding keeps a key character such as "&" from ending the parameter.
      request.address =
          base + "/models/" + config.model + ":generateContent?key=" + percent_encode(config.api_key);
      request.body = gemini_body(config, messages);
      break;
  }
  request.headers.push_back({"content-type", "application/json"});
  return request;
}

}  // namespace qel
