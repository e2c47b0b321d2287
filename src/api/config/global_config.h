/*
 * Keeps the LLM, routing, firewall, behavior and checkpoint settings as plain records, gathered by
 * GlobalConfig. korvane_builder_from_config tests which of its optionals are set, so presence
 * itself steers control: with none of the four LLM keys set the environment is used, otherwise the
 * written ones must form a usable mix.
 */
#pragma once
// The `korvane` section of the configuration document and the records it
// holds. Only provider, model, api_key, endpoint, storage and comply are
// acted upon; everything else is checked and kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/config/shared_config.h"

namespace qel {

struct RetryConfig {
  std::optional<std::uint32_t> max_retries;
  std::optional<std::uint64_t> base_delay_ms;
  std::optional<std::uint64_t> max_delay_ms;
};

struct CircuitBreakerConfig {
  std::optional<std::uint32_t> failure_threshold;
  std::optional<std::uint64_t> cooldown_secs;
};

struct RouterConfig {
  std::optional<RetryConfig> retry;
  std::optional<CircuitBreakerConfig> circuit_breaker;
};

struct CheckpointConfig {
  std::optional<bool> write_through;
  std::optional<bool> wal_enabled;
  std::optional<std::uint64_t> auto_checkpoint_threshold;
};

// Each weight is optional on its own, so a partly written record still shows which were left out;
// 0.0 counts as written.
struct SignalWeights {
  std::optional<double> injection;
  std::optional<double> pii;
  std::optional<double> anomaly;
  std::optional<double> policy_violation;
  std::optional<double> rate_pressure;
  std::optional<double> boundary_crossing;
};

struct VerdictThresholds {
  std::optional<double> warn;
  std::optional<double> review;
  std::optional<double> block;
};

struct FirewallConfig {
  std::optional<std::string> preset;
  std::optional<bool> block_injection;
  std::optional<double> injection_threshold;
  std::vector<std::string> pii_types;
  std::optional<double> pii_threshold;
  std::vector<std::string> blocked_tools;
  std::optional<std::uint32_t> max_calls_per_minute;
  std::optional<std::uint64_t> max_input_length;
  std::optional<SignalWeights> weights;
  std::optional<VerdictThresholds> thresholds;
};

struct BehaviorConfig {
  std::optional<std::int64_t> window_ms;
  std::optional<std::uint64_t> baseline_sample_size;
  std::optional<double> anomaly_threshold;
  std::optional<std::uint32_t> max_actions_per_window;
  std::optional<std::uint64_t> max_tool_diversity;
  std::optional<double> max_error_rate;
  std::optional<std::uint64_t> max_data_volume;
  std::optional<bool> detect_contamination;
};

struct GlobalConfig {
  std::optional<std::string> provider;
  // A model alone is enough to leave the environment path, and is then refused for want of a key.
  // The fallback to "gpt-4o" applies only once a key and a target are present.
  std::optional<std::string> model;
  // Tested for presence, not content: an empty string is a written key and is passed on to the
  // builder.
  std::optional<std::string> api_key;
  std::optional<std::string> endpoint;
  std::optional<std::uint32_t> max_tokens;
  // Single precision: 0.7 is stored rounded, so it does not compare equal to the double 0.7.
  std::optional<float> temperature;
  std::optional<std::string> system_prompt;
  std::vector<LlmFallbackConfig> fallbacks;
  std::optional<RouterConfig> router;
  std::optional<std::string> storage;
  // An unwritten list and an empty one look the same, and the builder's comply step is skipped for
  // both.
  std::vector<std::string> comply;
  std::optional<SecurityConfig> security;
  std::optional<FirewallConfig> firewall;
  std::optional<BehaviorConfig> behavior;
  std::optional<CheckpointConfig> checkpoint;
};

}  // namespace qel
