#pragma once
// Turns a provider's reply (its status and whole body) into the answer or
// the failure of the call.
#include <cstdint>
#include <string_view>

#include "engine/llm/client/llm_response.h"
#include "engine/llm/client/provider_dialect.h"
#include "engine/llm/llm_config.h"

namespace qel {

// In this order, every failure keeping `status`:
//   the body is no reply record of the dialect: "error decoding response body";
//   the record holds "error": its "message", else "error";
//   an OpenAI-compatible reply without choices: "no choices";
//   a status outside 200-299: "HTTP status {status}".
// Otherwise the answer, from the first choice / content block / candidate,
// with the dialect's defaults for what the reply leaves out.
LlmOutcome map_reply(const LlmConfig& config, LlmDialect dialect, std::uint16_t status,
                     std::string_view body);

}  // namespace qel
