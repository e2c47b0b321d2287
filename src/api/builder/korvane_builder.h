#pragma once
// Collects the LLM settings, the storage setting and the compliance list of
// a Korvane object, then builds its runtime. Steps chain; only llm_from_env
// can fail, and says so in llm_failure. For each field the last step that
// sets it wins.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/builder/korvane_runtime.h"
#include "engine/llm/llm_settings.h"

namespace qel {

class KorvaneBuilder {
 public:
  static constexpr std::string_view kProviderVariable = "KORVANE_LLM_PROVIDER";
  static constexpr std::string_view kModelVariable = "KORVANE_LLM_MODEL";
  static constexpr std::string_view kApiKeyVariable = "KORVANE_LLM_API_KEY";
  static constexpr std::string_view kEndpointVariable = "KORVANE_LLM_ENDPOINT";

  KorvaneBuilder() = default;

  // LLM settings {provider, model, api_key}, no endpoint.
  KorvaneBuilder& llm(std::string_view provider, std::string_view model, std::string_view api_key);
  // LLM settings {"custom", model, token, endpoint}.
  KorvaneBuilder& custom(std::string_view endpoint, std::string_view model, std::string_view token);
  // LLM settings from the four KORVANE_LLM_ variables: unset gives the
  // default ("openai", "gpt-4o", "", no endpoint); a set variable gives its
  // value, the empty text included. A variable that is set but not valid
  // UTF-8 is never taken for unset (a default endpoint would send the key
  // meant for a private one to a public address): the step fails instead
  // (llm_failure), leaving no LLM settings.
  KorvaneBuilder& llm_from_env();
  KorvaneBuilder& storage(std::string_view setting);
  KorvaneBuilder& comply(std::vector<std::string> regulations);

  // Completes missing LLM settings from the provider key variables, opens
  // the kernel store the storage setting names (kernel_store_choice.h) and
  // returns the runtime. After a failed LLM step (llm_failure) the runtime
  // has no LLM settings and none are looked for: callers raise the failure
  // instead of building.
  KorvaneRuntime build() &&;

  const std::optional<LlmSettings>& llm_settings() const { return llm_; }
  // Why the last LLM step failed, a text users may see (it names a
  // variable, never its value); none when it did not fail.
  const std::optional<std::string>& llm_failure() const { return llm_failure_; }
  const std::optional<std::string>& storage_setting() const { return storage_; }
  const std::vector<std::string>& compliance() const { return compliance_; }

 private:
  std::vector<std::string> compliance_;
  std::optional<LlmSettings> llm_;
  std::optional<std::string> llm_failure_;  // cleared by every LLM step that succeeds
  std::optional<std::string> storage_;
};

}  // namespace qel
