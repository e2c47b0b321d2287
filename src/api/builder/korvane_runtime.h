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
  // A fresh LlmConfig for one run: none without LLM settings; else the
  // provider, model and key, with the endpoint (if any) as base URL.
  std::optional<LlmConfig> llm_config() const;

  std::optional<LlmSettings> llm;
  std::vector<std::string> compliance;
  std::shared_ptr<KernelStore> store;
};

}  // namespace qel
