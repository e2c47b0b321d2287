#include "api/builder/korvane_runtime.h"

namespace qel {

std::optional<LlmConfig> KorvaneRuntime::llm_config() const {
  if (!llm) return std::nullopt;
  LlmConfig config(llm->provider, llm->model, llm->api_key);
  if (llm->endpoint) return config.with_base_url(*llm->endpoint);
  return config;
}

}  // namespace qel
