#pragma once
// Everything one LLM call needs to know: provider, model, key, API base,
// system text and output limits, and the secrets among them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/llm/known_secrets.h"

namespace qel {

struct LlmConfig {
  static constexpr std::uint32_t kDefaultMaxTokens = 4096;
  static constexpr float kDefaultTemperature = 0.7F;

  // No base URL, no system prompt, the default limits.
  LlmConfig(std::string_view provider, std::string_view model, std::string_view api_key);

  // A copy whose base URL is `base` without its trailing "/" characters.
  [[nodiscard]] LlmConfig with_base_url(std::string_view base) const;
  // A copy whose system prompt is `prompt`, stored as given.
  [[nodiscard]] LlmConfig with_system_prompt(std::string_view prompt) const;

  std::string provider;  // compared byte for byte
  std::string model;
  std::string api_key;
  std::optional<std::string> base_url;  // held without trailing "/"
  std::optional<std::string> system_prompt;
  std::uint32_t max_tokens = kDefaultMaxTokens;
  float temperature = kDefaultTemperature;
  // Of the key and the base URL, made again whenever either is set.
  KnownSecrets secrets;
};

// The API base of a call: the configured base URL when set (even when
// empty), else the provider's default (provider_default_base_url).
std::string default_base_url(const LlmConfig& config);

// Why a run must send nothing with `config`: it has no base URL and its
// provider is not a name of kProviderEndpoints, so that no host was named
// for it (the text names the provider and lists the known names, masked of
// the config's secrets). Nothing when the config names its host.
std::optional<std::string> unknown_provider_refusal(const LlmConfig& config);

}  // namespace qel
