#include "api/config/construction/korvane_from_config.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel {
namespace {

constexpr std::string_view kKeyFix =
    "api_key: \"${KORVANE_LLM_API_KEY}\" to take the key from the environment (api_key: \"\" "
    "for a server that needs none)";
constexpr std::string_view kWhereFix = "provider: <name> or endpoint: <url> to say where the key goes";

// Why the section's LLM keys cannot be used as written, or none when they
// can: a key needs a provider or an endpoint to go to, and a provider, an
// endpoint or a model needs a key. The subject is the key when it is
// written, else the endpoint, the provider or the model, the first written
// in that order. The text names keys only, never a value.
std::optional<std::string> incomplete_llm_keys(const GlobalConfig& korvane) {
  const bool has_target = korvane.provider || korvane.endpoint;
  if (korvane.api_key && has_target) return std::nullopt;
  if (korvane.api_key)
    return "korvane.api_key needs korvane.provider or korvane.endpoint\n  Fix: write " +
           std::string(kWhereFix);
  const char* subject = korvane.endpoint ? "endpoint" : korvane.provider ? "provider" : "model";
  std::string text = std::string("korvane.") + subject + " needs korvane.api_key";
  if (!has_target) text += " and korvane.provider or korvane.endpoint";
  text += "\n  Fix: write " + std::string(kKeyFix);
  if (!has_target) text += ", and " + std::string(kWhereFix);
  return text;
}

}  // namespace

ConfigResult<KorvaneBuilder> korvane_builder_from_config(const GlobalConfig& korvane) {
  KorvaneBuilder builder;
  if (!korvane.provider && !korvane.model && !korvane.api_key && !korvane.endpoint) {
    builder.llm_from_env();
  } else if (std::optional<std::string> problem = incomplete_llm_keys(korvane)) {
    return ConfigError::incomplete(std::move(*problem));
  } else {
    const std::string model = korvane.model.value_or("gpt-4o");
    if (korvane.endpoint)
      builder.custom(*korvane.endpoint, model, *korvane.api_key);
    else
      builder.llm(*korvane.provider, model, *korvane.api_key);
  }
  if (korvane.storage) builder.storage(*korvane.storage);
  if (!korvane.comply.empty()) builder.comply(korvane.comply);
  return builder;
}

ConfigResult<KorvaneRuntime> korvane_from_config(const KorvaneConfig& config) {
  ConfigResult<KorvaneBuilder> builder = korvane_builder_from_config(config.korvane);
  if (!builder) return builder.error();
  return std::move(builder).value().build();
}

}  // namespace qel
