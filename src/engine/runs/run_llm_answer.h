#pragma once
// The answer of one LLM step of a run: the reply's text, or the failure
// text "[LLM error: LLM[provider]: message]" (the key already cleared from
// the message by the client). The kernel must not be held: the call blocks
// on the network.
#include <optional>
#include <string>

#include "engine/llm/client/http_transport.h"
#include "engine/llm/llm_config.h"

namespace qel {

struct LlmAnswer {
  std::string text;
  // The failure's display text ("LLM[provider]: message") when the call
  // failed; the run's result reports it as an error.
  std::optional<std::string> failure;
};

LlmAnswer llm_answer(const HttpTransport& client, const LlmConfig& config,
                     const std::string& input);

}  // namespace qel
