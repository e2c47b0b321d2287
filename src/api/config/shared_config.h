#pragma once
// Configuration records used both in the `korvane` section and inside agent
// and pipeline entries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// One set of LLM settings: an item of `korvane.fallbacks` or an agent's `llm`.
struct LlmFallbackConfig {
  std::string provider;  // required
  std::string model;     // required
  std::optional<std::string> api_key;
  std::optional<std::string> endpoint;
};

struct SecurityConfig {
  std::optional<bool> signing;
  std::optional<bool> scitt;
  std::optional<std::uint64_t> key_rotation_days;
  std::optional<std::string> data_classification;
  std::optional<std::string> jurisdiction;
  std::optional<std::uint64_t> retention_days;
  std::optional<bool> require_mfa;
  std::optional<std::uint8_t> max_delegation_depth;
  std::vector<std::string> ip_allowlist;
  std::optional<std::string> audit_export;
};

}  // namespace qel
