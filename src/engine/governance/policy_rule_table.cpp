/*
 * Keeps the rules of all policies in one flat list and finds the first that fits a request.
 * prepare_add sorts a policy's rules and makes room, and commit then appends them in that order. A
 * lookup scans the action patterns and checks resource and roles only on a hit. Policies are not
 * merged by priority: a low-priority rule of an earlier policy is tried before a high-priority one
 * of a later policy.
 */
#include "engine/governance/policy_rule_table.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <string>

#include "core/sync/make_room.h"

namespace qel {

PolicyRuleTable::PreparedAdd PolicyRuleTable::prepare_add(
    const std::vector<AapiPolicyRule>& rules, std::size_t policy_position) {
  // Positions are sorted instead of rules, since an Origin must name the place in the policy's own
  // list. Priorities 50, 100, 100 give the order 1, 2, 0; the stable sort keeps the two equal ones
  // as given.
  std::vector<std::size_t> order(rules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&rules](std::size_t a, std::size_t b) {
    return rules[a].priority > rules[b].priority;
  });
  std::size_t action_bytes = 0;
  std::size_t resources = 0;
  std::size_t resource_bytes = 0;
  std::size_t roles = 0;
  std::size_t role_bytes = 0;
  // Totals are gathered first because the packed lists need both a pattern count and a byte count
  // to make room.
  for (const AapiPolicyRule& rule : rules) {
    action_bytes += rule.action_pattern.size();
    if (rule.resource_pattern) {
      ++resources;
      resource_bytes += rule.resource_pattern->size();
    }
    roles += rule.roles.size();
    for (const std::string& role : rule.roles) role_bytes += role.size();
  }
  make_room_for(action_patterns_, rules.size(), action_bytes);
  make_room_for(resource_patterns_, resources, resource_bytes);
  make_room_for(roles_, roles, role_bytes);
  make_room_for(rules_, rules.size());
  return PreparedAdd(std::move(order), policy_position);
}

void PolicyRuleTable::commit(PreparedAdd&& prepared,
                             const std::vector<AapiPolicyRule>& rules) noexcept {
  assert(prepared.order_.size() == rules.size());
  for (const std::size_t index : prepared.order_) {
    const AapiPolicyRule& rule = rules[index];
    Rule entry;
    entry.origin = Origin{prepared.policy_position_, index};
    if (rule.resource_pattern) {
      entry.resource_pattern = resource_patterns_.size();
      resource_patterns_.add(*rule.resource_pattern);
    }
    entry.first_role = roles_.size();
    entry.roles = rule.roles.size();
    for (const std::string& role : rule.roles) roles_.add(role);
    // One action pattern and one Rule are appended per turn, so a position found in
    // action_patterns_ is also valid in rules_.
    action_patterns_.add(rule.action_pattern);
    rules_.push_back(entry);
  }
}

// Only a mark is set, because erasing would shift the positions that later policies' slots refer
// to.
void PolicyRuleTable::take_out(std::size_t first, std::size_t count) noexcept {
  for (std::size_t i = first; i < first + count; ++i) rules_[i].taken_out = true;
}

bool PolicyRuleTable::rest_matches(const Rule& rule, std::string_view resource,
                                   std::optional<std::string_view> role) const {
  if (rule.resource_pattern != kAnyResource &&
      !resource_patterns_.matches(rule.resource_pattern, resource))
    return false;
  if (rule.roles == 0) return true;
  // A rule that names roles never matches a request without one.
  if (!role) return false;
  for (std::size_t i = rule.first_role; i < rule.first_role + rule.roles; ++i)
    if (roles_[i] == *role) return true;
  return false;
}

std::optional<PolicyRuleTable::Origin> PolicyRuleTable::first_match(
    std::string_view action, std::string_view resource,
    std::optional<std::string_view> role) const {
  // A hit that is taken out or fails on resource or role does not end the search; it resumes at
  // the next position.
  for (std::size_t i = action_patterns_.find(0, action); i < rules_.size();
       i = action_patterns_.find(i + 1, action)) {
    if (!rules_[i].taken_out && rest_matches(rules_[i], resource, role)) return rules_[i].origin;
  }
  return std::nullopt;
}

}  // namespace qel

