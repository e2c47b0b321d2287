/*
 * Describes a role's policy as plain data, together with the tables that map it to JSON.
 * ExecutionPolicy is the root: it holds the transitions, the rate limits and the budget by value,
 * so copying a policy copies all of them. Nothing here applies the rules; the types only carry
 * them. Member initializers and the table's fallbacks both define defaults, so a change to one has
 * to be checked against the other.
 */
#pragma once
// The kernel's policy for one agent role: allowed operations, declared phase
// changes, per-operation rate limits and a budget.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/agent_role_codec.h"
#include "core/enums/kernel_operation.h"
#include "core/records/control/rate_limit.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// One edge of the phase graph: from the first phase, the operation leads to the second. A
// default-constructed edge starts and ends in Registered.
struct PhaseTransition {
  AgentPhase from = AgentPhase::Registered;
  KernelOperation op = KernelOperation::AgentRegister;
  AgentPhase to = AgentPhase::Registered;

  bool operator==(const PhaseTransition&) const = default;
};

// A default-constructed budget has enforce on, yet its zero token and cost values mean no limit
// for those two.
struct BudgetPolicy {
  uint64_t max_tokens_per_session = 0;      // 0: no token limit
  double max_cost_per_session_usd = 0.0;    // <= 0 or NaN: no cost limit
  uint32_t max_packets_per_minute = 0;
  uint32_t max_tool_calls_per_session = 0;
  bool enforce = true;

  bool operator==(const BudgetPolicy&) const = default;
};

struct ExecutionPolicy {
  AgentRole role;
  // Being a vector, this keeps order and duplicates, and both count when two policies are
  // compared.
  std::vector<KernelOperation> allowed_ops;
  std::vector<PhaseTransition> phase_transitions;
  // Keyed by operation text; std::map keeps the keys in byte order.
  std::map<std::string, RateLimit> rate_limits;
  BudgetPolicy budget;

  bool operator==(const ExecutionPolicy&) const = default;
};

template <>
struct RecordSchema<PhaseTransition> {
  static constexpr std::string_view name = "PhaseTransition";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("from", &PhaseTransition::from),
                                          field("op", &PhaseTransition::op),
                                          field("to", &PhaseTransition::to));
    return f;
  }
};

template <>
struct RecordSchema<BudgetPolicy> {
  using B = BudgetPolicy;
  static constexpr std::string_view name = "BudgetPolicy";
  static const auto& fields() {
    // The fallback for enforce is spelled out because a value-initialized bool would be false,
    // contrary to the member initializer.
    static const auto f = std::make_tuple(
        field("max_tokens_per_session", &B::max_tokens_per_session).or_default(),
        field("max_cost_per_session_usd", &B::max_cost_per_session_usd).or_default(),
        field("max_packets_per_minute", &B::max_packets_per_minute).or_default(),
        field("max_tool_calls_per_session", &B::max_tool_calls_per_session)
            .or_default(),
        field("enforce", &B::enforce).or_default(true));
    return f;
  }
};

template <>
struct RecordSchema<ExecutionPolicy> {
  static constexpr std::string_view name = "ExecutionPolicy";
  static const auto& fields() {
    // Role, allowed_ops and phase_transitions carry no fallback, while rate_limits and budget do.
    static const auto f = std::make_tuple(
        field("role", &ExecutionPolicy::role),
        field("allowed_ops", &ExecutionPolicy::allowed_ops),
        field("phase_transitions", &ExecutionPolicy::phase_transitions),
        field("rate_limits", &ExecutionPolicy::rate_limits).or_default(),
        field("budget", &ExecutionPolicy::budget).or_default());
    return f;
  }
};

}  // namespace qel
