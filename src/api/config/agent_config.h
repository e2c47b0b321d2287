/*
 * Holds plain records for agents, pipelines, tools and policies, with no behaviour of their own.
 * AgentConfig and PipelineConfig embed smaller records from here and from the included headers,
 * and PolicyConfig carries its rules. Optional members keep an absent setting apart from a zero or
 * empty one, while lists and plain strings start empty and cannot show that difference.
 */
#pragma once
// The `agents`, `pipelines`, `tools` and `policies` sections and the records
// nested in them. They are checked when a document loads; nothing registers
// an agent or a policy because of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/config/contract_config.h"
#include "api/config/shared_config.h"

namespace qel {

// The two limits are independent, and an unset one differs from 0.
struct BudgetConfig {
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> max_cost_usd;
};

struct ClearanceConfig {
  std::optional<std::string> level;
  std::optional<std::string> integrity;
  std::optional<std::string> guard;
};

struct OutputGuardConfig {
  std::string name;     // required
  std::string pattern;  // required
  bool negate = false;
};

struct AgentConfig {
  std::string instructions;
  std::optional<std::string> role;
  std::vector<std::string> tools;
  std::vector<std::string> deny_tools;
  std::vector<std::string> allow_data;
  std::vector<std::string> deny_data;
  std::vector<std::string> require_approval;
  std::vector<std::string> comply;
  std::optional<BudgetConfig> budget;
  std::optional<std::uint32_t> rate_limit;
  std::vector<OutputGuardConfig> output_guards;
  std::optional<SecurityConfig> security;
  std::optional<LlmFallbackConfig> llm;
  std::optional<ContractConfig> contract;
  std::optional<ClearanceConfig> clearance;
  std::optional<WatchdogConfig> watchdog;
};

// Has no budget, rate limit, security or comply members; within a pipeline these sit on
// PipelineConfig, once for all its actors.
struct ActorConfig {
  std::string name;          // required
  std::string instructions;  // required
  std::optional<std::string> role;
  std::vector<std::string> tools;
  std::vector<std::string> deny_tools;
  std::vector<std::string> allow_data;
  std::vector<std::string> deny_data;
  std::vector<std::string> require_approval;
  std::vector<std::string> memory_from;
};

struct PipelineConfig {
  std::vector<ActorConfig> actors;
  std::optional<std::string> flow;
  std::vector<std::string> comply;
  std::optional<HipaaConfig> hipaa;
  std::optional<GdprConfig> gdpr;
  std::optional<SecurityConfig> security;
  std::optional<BudgetConfig> budget;
  std::optional<std::uint32_t> rate_limit;
};

struct ToolConfig {
  std::string description;  // required
  std::optional<std::string> resource;
  std::vector<std::string> actions;
  std::optional<std::string> data_classification;
  // Independent of blocked; a tool that gives only a description has neither flag set.
  bool requires_approval = false;
  std::optional<std::uint64_t> timeout_ms;
  bool blocked = false;
};

struct PolicyRule {
  std::string effect;          // required
  std::string action_pattern;  // required
  std::optional<std::string> resource_pattern;
  std::vector<std::string> roles;
  // Signed, so a rule can go below the default: -5 is less than the 0 of a rule that sets none.
  std::int32_t priority = 0;
};

struct PolicyConfig {
  std::string name;  // required
  // A policy that gives only its name is enabled with an empty rule list.
  bool enabled = true;
  std::vector<PolicyRule> rules;
};

}  // namespace qel
