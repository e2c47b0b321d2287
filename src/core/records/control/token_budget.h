#pragma once
// Per-agent token budget carried by an agent control block.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct TokenBudget {
  std::string agent_pid;
  uint64_t daily_limit = 0;  // 0: no daily limit
  uint64_t hourly_limit = 0;
  uint64_t burst_limit = 0;
  uint64_t used_today = 0;
  uint64_t used_this_hour = 0;
  std::string cost_center;
  int64_t reset_at_daily = 0;   // end of the daily window, ms since the epoch
  int64_t reset_at_hourly = 0;  // end of the hourly window, ms since the epoch
  bool enforce = true;

  bool operator==(const TokenBudget&) const = default;
};

template <>
struct RecordSchema<TokenBudget> {
  static constexpr std::string_view name = "TokenBudget";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("agent_pid", &TokenBudget::agent_pid),
        field("daily_limit", &TokenBudget::daily_limit).or_default(),
        field("hourly_limit", &TokenBudget::hourly_limit).or_default(),
        field("burst_limit", &TokenBudget::burst_limit).or_default(),
        field("used_today", &TokenBudget::used_today).or_default(),
        field("used_this_hour", &TokenBudget::used_this_hour).or_default(),
        field("cost_center", &TokenBudget::cost_center),
        field("reset_at_daily", &TokenBudget::reset_at_daily).or_default(),
        field("reset_at_hourly", &TokenBudget::reset_at_hourly).or_default(),
        field("enforce", &TokenBudget::enforce).or_default(true));
    return f;
  }
};

// The value of a `token_budget` key: null is no budget, anything else a
// TokenBudget.
bool read_optional_token_budget(JsonReader& r, std::optional<TokenBudget>& out);

}  // namespace qel
