#pragma once
// What a built KorvaneBuilder yields: the LLM settings, the compliance list
// and the opened kernel store. Copies share the store, which closes with the
// last copy. Only the LLM settings are used afterwards.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/kernel_store.h"
#include "engine/llm/llm_config.h"
#include "engine/llm/llm_settings.h"

namespace qel {

struct KorvaneRuntime {
  // The LlmConfig that every run starts from: none without LLM settings;
  // else the provider, model and key, with the endpoint (if any) as base
  // URL. Made once, with its known secrets, when the runtime is built.
  const std::optional<LlmConfig>& llm_config() const { return llm_config_; }

  std::optional<LlmSettings> llm;  // set only by KorvaneBuilder::build
  std::vector<std::string> compliance;
  std::shared_ptr<KernelStore> store;

 private:
  friend class KorvaneBuilder;
  std::optional<LlmConfig> llm_config_;  // made from `llm`
};

// The LlmConfig that runs with `settings` start from (KorvaneRuntime::llm_config).
std::optional<LlmConfig> llm_config_of(const std::optional<LlmSettings>& settings);

}  // namespace qel
