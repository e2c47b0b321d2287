#pragma once
// A governance policy: named, with rules tried by priority.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

enum class PolicyEffect : std::uint8_t { Allow, Deny, RequireApproval };

struct AapiPolicyRule {
  std::string action_pattern;
  std::vector<std::string> roles;  // empty: any role
  std::optional<std::string> resource_pattern;  // absent: any resource
  std::int32_t priority = 0;  // higher is tried first
  PolicyEffect effect = PolicyEffect::Allow;
};

struct AapiPolicy {
  std::string id;
  std::string name;
  std::vector<AapiPolicyRule> rules;
  bool enabled = true;
};

}  // namespace qel
