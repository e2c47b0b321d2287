/*
 * Gathers settings through chained steps and hands them over in build. Each LLM step replaces llm_
 * and llm_failure_ together, so at most one of them is set; build relies on this to decide whether
 * detection may run. It moves the collected LLM settings and compliance list out, so a builder
 * serves for one build.
 */
#include "api/builder/korvane_builder.h"

#include <iterator>
#include <utility>

#include "api/builder/kernel_store_choice.h"
#include "core/text/environment_text.h"
#include "engine/llm/provider_detection.h"

namespace qel {
namespace {

EnvironmentValue variable(std::string_view name) {
  // The copy supplies the terminating NUL that a string_view does not promise.
  return environment_text(std::string(name).c_str());
}

}  // namespace

KorvaneBuilder& KorvaneBuilder::llm(std::string_view provider, std::string_view model,
                                    std::string_view api_key) {
  llm_ = LlmSettings{std::string(provider), std::string(model), std::string(api_key),
                     std::nullopt};
  llm_failure_.reset();
  return *this;
}

KorvaneBuilder& KorvaneBuilder::custom(std::string_view endpoint, std::string_view model,
                                       std::string_view token) {
  llm_ = LlmSettings{"custom", std::string(model), std::string(token), std::string(endpoint)};
  llm_failure_.reset();
  return *this;
}

KorvaneBuilder& KorvaneBuilder::llm_from_env() {
  const std::string_view names[] = {kProviderVariable, kModelVariable, kApiKeyVariable,
                                     kEndpointVariable};
  EnvironmentValue values[std::size(names)];
  for (std::size_t i = 0; i < std::size(names); ++i) {
    values[i] = variable(names[i]);
    // The first bad variable ends the step, so with model and endpoint both invalid the message
    // names the model.
    if (!values[i].is_not_utf8()) continue;
    const std::string name(names[i]);
    // Settings from an earlier llm or custom call must not survive the failure, or build would use
    // them.
    llm_.reset();
    llm_failure_ = name + " is set but not valid UTF-8.\n  Fix: export " + name +
                   "=<your-value> as UTF-8 text, or unset it";
    return *this;
  }
  llm_ = LlmSettings{values[0].text().value_or("openai"), values[1].text().value_or("gpt-4o"),
                     values[2].text().value_or(""), values[3].text()};
  llm_failure_.reset();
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
  if (!llm_ && !llm_failure_) llm_ = detect_llm_from_env();
  KorvaneRuntime runtime;
  // Must come before llm_ is moved out: the key and endpoint are read here so the store's notices
  // can mask them.
  runtime.store = open_kernel_store(
      storage_, llm_ ? KnownSecrets(llm_->api_key, llm_->endpoint) : KnownSecrets());
  runtime.llm = std::move(llm_);
  runtime.llm_config_ = llm_config_of(runtime.llm);
  runtime.compliance = std::move(compliance_);
  return runtime;
}

}  // namespace qel
