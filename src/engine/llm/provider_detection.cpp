#include "engine/llm/provider_detection.h"

#include <string>

#include "core/text/environment_text.h"

namespace qel {
namespace {

// A key variable that is set but not valid UTF-8 is passed over like an
// unset one: each row names its own provider's key and address, so the next
// row that counts sends its own key to its own provider, never this one's.
std::optional<std::string> non_empty_variable(std::string_view name) {
  std::optional<std::string> value = environment_text(std::string(name).c_str()).text();
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LlmSettings> detect_llm_from_env() {
  for (const LlmPreset& preset : kLlmPresets) {
    std::optional<std::string> key = non_empty_variable(preset.key_variable);
    if (!key) continue;
    LlmSettings settings{std::string(preset.provider), std::string(preset.model), std::move(*key),
                         std::nullopt};
    if (!preset.endpoint.empty()) settings.endpoint = std::string(preset.endpoint);
    return settings;
  }
  if (std::optional<std::string> host = non_empty_variable(kOllamaHostVariable)) {
    return LlmSettings{std::string(kOllamaProvider), std::string(kOllamaModel), "",
                       std::move(*host)};
  }
  return std::nullopt;
}

}  // namespace qel
