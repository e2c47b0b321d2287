#pragma once
// A governance policy: named, with rules tried by priority, and the decision
// an evaluation yields.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums/enum_table.h"

namespace qel {

enum class PolicyEffect : std::uint8_t { Allow, Deny, RequireApproval };

template <>
struct EnumTraits<PolicyEffect> {
  static constexpr std::string_view type_name = "PolicyEffect";
  static constexpr std::array<EnumVariant<PolicyEffect>, 3> variants{{
      {PolicyEffect::Allow, "allow", "Allow"},
      {PolicyEffect::Deny, "deny", "Deny"},
      {PolicyEffect::RequireApproval, "require_approval", "RequireApproval"},
  }};
};

struct AapiPolicyRule {
  std::string action_pattern;
  std::vector<std::string> roles;  // empty: any role
  std::optional<std::string> resource_pattern;  // absent: any resource
  std::int32_t priority = 0;  // higher is tried first
  PolicyEffect effect = PolicyEffect::Allow;
};

struct AapiPolicy {
  std::string id;  // two policies may share one
  std::string name;
  std::vector<AapiPolicyRule> rules;  // in the order given
};

// The outcome of an evaluation or an authorization.
struct PolicyDecision {
  bool allowed = true;           // the effect is allow
  std::string effect = "allow";  // the effect's snake_case name
  std::string reason = "default";
  std::optional<std::string> matched_rule;  // the deciding rule's action pattern
  bool requires_approval = false;  // the effect is require_approval
};

}  // namespace qel
