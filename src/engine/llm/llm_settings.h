#pragma once
// The LLM choice of a builder or runtime: which provider, model and key, and
// an optional API base that overrides the provider's default.
#include <optional>
#include <string>

namespace qel {

struct LlmSettings {
  std::string provider;
  std::string model;
  std::string api_key;  // may be empty
  std::optional<std::string> endpoint;

  bool operator==(const LlmSettings&) const = default;
};

}  // namespace qel
