#include "api/builder/korvane_builder.h"

#include <utility>

#include "api/builder/kernel_store_choice.h"
#include "engine/llm/environment_text.h"
#include "engine/llm/provider_detection.h"

namespace qel {
namespace {

std::optional<std::string> variable(std::string_view name) {
  return environment_text(std::string(name).c_str());
}

}  // namespace

KorvaneBuilder& KorvaneBuilder::llm(std::string_view provider, std::string_view model,
                                    std::string_view api_key) {
  llm_ = LlmSettings{std::string(provider), std::string(model), std::string(api_key),
                     std::nullopt};
  return *this;
}

KorvaneBuilder& KorvaneBuilder::custom(std::string_view endpoint, std::string_view model,
                                       std::string_view token) {
  llm_ = LlmSettings{"custom", std::string(model), std::string(token), std::string(endpoint)};
  return *this;
}

KorvaneBuilder& KorvaneBuilder::llm_from_env() {
  llm_ = LlmSettings{variable(kProviderVariable).value_or("openai"),
                     variable(kModelVariable).value_or("gpt-4o"),
                     variable(kApiKeyVariable).value_or(""), variable(kEndpointVariable)};
  return *this;
}

KorvaneBuilder& KorvaneBuilder::storage(std::string_view setting) {
  storage_ = std::string(setting);
  return *this;
}

KorvaneBuilder& KorvaneBuilder::comply(std::vector<std::string> regulations) {
  compliance_ = std::move(regulations);
  return *this;
}

KorvaneRuntime KorvaneBuilder::build() && {
  if (!llm_) llm_ = detect_llm_from_env();
  KorvaneRuntime runtime;
  runtime.store = open_kernel_store(
      storage_, llm_ ? KnownSecrets(llm_->api_key, llm_->endpoint) : KnownSecrets());
  runtime.llm = std::move(llm_);
  runtime.llm_config_ = llm_config_of(runtime.llm);
  runtime.compliance = std::move(compliance_);
  return runtime;
}

}  // namespace qel
