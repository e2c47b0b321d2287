#include "engine/governance/policy_rule_table.h"

#include <algorithm>
#include <numeric>
#include <string>


namespace qel {

void PolicyRuleTable::add(const AapiPolicy& policy, std::size_t policy_position) {
  const std::vector<AapiPolicyRule>& rules = policy.rules;
  std::vector<std::size_t> order(rules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&rules](std::size_t a, std::size_t b) {
    return rules[a].priority > rules[b].priority;
  });
  for (const std::size_t index : order) {
    const AapiPolicyRule& rule = rules[index];
    Rule entry;
    entry.origin = Origin{policy_position, index};
    if (rule.resource_pattern) {
      entry.resource_pattern = resource_patterns_.size();
      resource_patterns_.add(*rule.resource_pattern);
    }
    entry.first_role = roles_.size();
    entry.roles = rule.roles.size();
    for (const std::string& role : rule.roles) roles_.add(role);
    action_patterns_.add(rule.action_pattern);
    rules_.push_back(entry);
  }
}

void PolicyRuleTable::clear() {
  action_patterns_.clear();
  rules_.clear();
  resource_patterns_.clear();
  roles_.clear();
}

bool PolicyRuleTable::rest_matches(const Rule& rule, std::string_view resource,
                                   std::optional<std::string_view> role) const {
  if (rule.resource_pattern != kAnyResource &&
      !resource_patterns_.matches(rule.resource_pattern, resource))
    return false;
  if (rule.roles == 0) return true;
  if (!role) return false;
  for (std::size_t i = rule.first_role; i < rule.first_role + rule.roles; ++i)
    if (roles_[i] == *role) return true;
  return false;
}

std::optional<PolicyRuleTable::Origin> PolicyRuleTable::first_match(
    std::string_view action, std::string_view resource,
    std::optional<std::string_view> role) const {
  for (std::size_t i = action_patterns_.find(0, action); i < rules_.size();
       i = action_patterns_.find(i + 1, action)) {
    if (rest_matches(rules_[i], resource, role)) return rules_[i].origin;
  }
  return std::nullopt;
}

}  // namespace qel

