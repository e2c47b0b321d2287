/*
 * Builds call settings by copying: each with_ method leaves its source as it was and returns a
 * changed copy. The key and the base URL feed the secrets, so whatever sets either must rebuild
 * them. default_base_url and unknown_provider_refusal then both read base_url first and the
 * provider table second.
 */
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
  // Without this the copy would still mask for the old address, and credentials inside the new one
  // would go unrecognised.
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
  // An unlisted provider gets the openai base here, so ask unknown_provider_refusal before
  // sending.
  return std::string(provider_default_base_url(config.provider));
}

std::optional<std::string> unknown_provider_refusal(const LlmConfig& config) {
  if (config.base_url) return std::nullopt;
  std::string known;
  for (const ProviderEndpoint& row : kProviderEndpoints) {
    if (row.provider == config.provider) return std::nullopt;
    if (!known.empty()) known += ", ";
    known += row.provider;
  }
  return config.secrets.mask("unknown provider '" + config.provider +
                             "' and no endpoint: nothing was sent; name a known provider (" +
                             known + ") or give an endpoint");
}

}  // namespace qel
