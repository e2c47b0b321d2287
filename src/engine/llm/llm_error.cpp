/*
 * Makes the error value of a failed call. The constructor stores its text as given, so text that
 * may hold a call's secrets must go through for_call, which masks it before anything is stored.
 */
#include "engine/llm/llm_error.h"

#include "engine/llm/llm_config.h"

namespace qel {

LlmError::LlmError(std::string_view text, std::string_view provider_name,
                   std::optional<std::uint16_t> http_status)
    : message(text), provider(provider_name), status(http_status) {}

LlmError LlmError::for_call(std::string_view text, const LlmConfig& config,
                            std::optional<std::uint16_t> http_status) {
  return LlmError(config.secrets.mask(text), config.provider, http_status);
}

std::string LlmError::to_string() const { return "LLM[" + provider + "]: " + message; }

}  // namespace qel
