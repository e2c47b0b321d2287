/*
 * Holds watchdog, contract, GDPR and HIPAA settings as plain values, with no methods and no checks
 * of their own. An unset optional stays distinct from a written zero or empty string, while a
 * plain bool or a vector cannot show whether it was written.
 */
#pragma once
// Watchdog rules, agent contracts with their service-level and escrow terms,
// and per-pipeline HIPAA and GDPR settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct WatchdogRuleConfig {
  std::string name;       // required
  std::string condition;  // required
  std::string action;     // required
  std::optional<std::int64_t> cooldown_ms;
  std::optional<std::string> agent_pattern;
};

// The two fields are independent: filling rules leaves defaults true until something sets it to
// false.
struct WatchdogConfig {
  bool defaults = true;
  std::vector<WatchdogRuleConfig> rules;
};

struct SlaConfig {
  std::optional<std::uint64_t> max_latency_ms;
  std::optional<double> uptime_pct;
  std::optional<double> max_error_rate;
  std::optional<std::uint32_t> max_retries;
};

// With nothing set, auto_release is true and slash_on_failure is false, while the amount stays
// unset rather than zero.
struct EscrowConfig {
  std::optional<std::uint64_t> amount;
  std::optional<std::string> currency;
  bool auto_release = true;
  bool slash_on_failure = false;
  std::optional<std::int64_t> dispute_window_ms;
};

struct ContractConfig {
  std::optional<SlaConfig> sla;
  std::optional<EscrowConfig> escrow;
  std::vector<std::string> capabilities;
  std::vector<std::string> deny_capabilities;
  std::optional<std::string> pricing;
  std::optional<double> price_per_unit;
  std::optional<std::string> currency;
};

struct GdprConfig {
  std::optional<std::uint64_t> retention_days;
  std::optional<bool> dsar_enabled;
};

struct HipaaConfig {
  std::optional<std::string> jurisdiction;
  std::optional<std::uint64_t> retention_days;
};

}  // namespace qel
