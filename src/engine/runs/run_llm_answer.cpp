/*
 * Turns the outcome of one LLM call into an answer that has text even when the call failed, so a
 * run can carry on with it.
 */
#include "engine/runs/run_llm_answer.h"

#include <variant>

#include "engine/llm/client/llm_complete.h"

namespace qel {

LlmAnswer llm_answer(const HttpTransport& client, const LlmConfig& config,
                     const std::string& input) {
  LlmOutcome outcome = llm_complete(client, config, input, std::nullopt);
  if (auto* reply = std::get_if<LlmResponse>(&outcome)) return {std::move(reply->text), {}};
  std::string failure = std::get<LlmError>(outcome).to_string();
  // Built before `failure` is moved into the result.
  std::string text = "[LLM error: " + failure + "]";
  return {std::move(text), std::move(failure)};
}

}  // namespace qel
