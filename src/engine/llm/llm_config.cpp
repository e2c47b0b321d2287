#include "engine/llm/llm_config.h"

#include "engine/llm/provider_endpoints.h"

namespace qel {

LlmConfig::LlmConfig(std::string_view provider_name, std::string_view model_name,
                     std::string_view key)
    : provider(provider_name), model(model_name), api_key(key), secrets(key, std::nullopt) {}

LlmConfig LlmConfig::with_base_url(std::string_view base) const {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  LlmConfig copy = *this;
  copy.base_url = std::string(base);
  copy.secrets = KnownSecrets(api_key, base);
  return copy;
}

LlmConfig LlmConfig::with_system_prompt(std::string_view prompt) const {
  LlmConfig copy = *this;
  copy.system_prompt = std::string(prompt);
  return copy;
}

std::string default_base_url(const LlmConfig& config) {
  if (config.base_url) return *config.base_url;
  return std::string(provider_default_base_url(config.provider));
}

}  // namespace qel
