/*
 * Converts LLM settings to a run configuration; absent settings stay absent, and an endpoint is
 * applied only when present.
 */
#include "api/builder/korvane_runtime.h"

namespace qel {

std::optional<LlmConfig> llm_config_of(const std::optional<LlmSettings>& settings) {
  if (!settings) return std::nullopt;
  LlmConfig config(settings->provider, settings->model, settings->api_key);
  if (settings->endpoint) return config.with_base_url(*settings->endpoint);
  return config;
}

}  // namespace qel
