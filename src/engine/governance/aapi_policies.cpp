// Policies: storage with each policy's rule order, the presets, evaluation.
#include <algorithm>
#include <numeric>
#include <utility>

#include "engine/governance/aapi_engine.h"
#include "engine/governance/wildcard_match.h"

namespace qel {
namespace {

AapiPolicyRule rule(PolicyEffect effect, std::string action, std::optional<std::string> resource,
                    std::vector<std::string> roles, std::int32_t priority) {
  return AapiPolicyRule{std::move(action), std::move(roles), std::move(resource), priority,
                        effect};
}

const AapiPolicy& hipaa_preset() {
  static const AapiPolicy preset{
      "hipaa",
      "HIPAA Guard",
      {rule(PolicyEffect::Deny, "*.delete", "ehr:*", {}, 100),
       rule(PolicyEffect::RequireApproval, "ehr.update_*", std::nullopt, {}, 90),
       rule(PolicyEffect::Allow, "ehr.read_*", std::nullopt, {"doctor", "nurse"}, 80)}};
  return preset;
}

const AapiPolicy& financial_preset() {
  static const AapiPolicy preset{
      "financial",
      "Financial Guard",
      {rule(PolicyEffect::RequireApproval, "trade.*", std::nullopt, {}, 100),
       rule(PolicyEffect::Deny, "*.delete", "ledger:*", {}, 100),
       rule(PolicyEffect::Allow, "report.read_*", std::nullopt, {}, 50)}};
  return preset;
}

bool rule_matches(const AapiPolicyRule& rule, std::string_view action, std::string_view resource,
                  std::optional<std::string_view> role) {
  if (!wildcard_match(rule.action_pattern, action)) return false;
  if (rule.resource_pattern && !wildcard_match(*rule.resource_pattern, resource)) return false;
  if (rule.roles.empty()) return true;
  return role && std::find(rule.roles.begin(), rule.roles.end(), *role) != rule.roles.end();
}

}  // namespace

void AapiEngine::add_policy(std::string id, std::string name, std::vector<AapiPolicyRule> rules) {
  std::vector<std::size_t> order(rules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&rules](std::size_t a, std::size_t b) {
    return rules[a].priority > rules[b].priority;
  });
  policies_.push_back(
      HeldPolicy{AapiPolicy{std::move(id), std::move(name), std::move(rules)}, std::move(order)});
}

void AapiEngine::remove_policy(std::string_view id) {
  std::erase_if(policies_, [id](const HeldPolicy& held) { return held.policy.id == id; });
}

void AapiEngine::add_hipaa_policy() {
  const AapiPolicy& p = hipaa_preset();
  add_policy(p.id, p.name, p.rules);
}

void AapiEngine::add_financial_policy() {
  const AapiPolicy& p = financial_preset();
  add_policy(p.id, p.name, p.rules);
}

PolicyDecision AapiEngine::evaluate_policy(std::string_view action, std::string_view resource,
                                           std::optional<std::string_view> role) const {
  for (const HeldPolicy& held : policies_) {
    for (std::size_t index : held.try_order) {
      const AapiPolicyRule& r = held.policy.rules[index];
      if (!rule_matches(r, action, resource, role)) continue;
      const std::string_view effect = snake_name(r.effect);
      std::string reason;
      reason.reserve(effect.size() + held.policy.name.size() + 6);
      reason.append(effect).append(" by '").append(held.policy.name).push_back('\'');
      return PolicyDecision{r.effect == PolicyEffect::Allow, std::string(effect),
                            std::move(reason), r.action_pattern,
                            r.effect == PolicyEffect::RequireApproval};
    }
  }
  return PolicyDecision{};
}

}  // namespace qel
