// Policies: storage with each policy's rule order, the presets, evaluation.
#include <algorithm>
#include <utility>

#include "core/sync/make_room.h"
#include "engine/governance/aapi_engine.h"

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

}  // namespace

AapiEngine::PreparedPolicy AapiEngine::prepare_policy(std::string id, std::string name,
                                                      std::vector<AapiPolicyRule> rules) {
  make_room_for(policies_, 1);
  PolicyRuleTable::PreparedAdd prepared_rules = rule_table_.prepare_add(rules, policies_.size());
  return PreparedPolicy{AapiPolicy{std::move(id), std::move(name), std::move(rules)},
                        std::move(prepared_rules)};
}

void AapiEngine::commit(PreparedPolicy&& prepared) noexcept {
  rule_table_.commit(std::move(prepared.rules), prepared.policy.rules);
  policies_.push_back(std::move(prepared.policy));
}

void AapiEngine::add_policy(std::string id, std::string name, std::vector<AapiPolicyRule> rules) {
  commit(prepare_policy(std::move(id), std::move(name), std::move(rules)));
}

AapiEngine::PreparedPolicyRemoval AapiEngine::prepare_policy_removal(std::string_view id) const {
  PolicyRuleTable rebuilt;
  std::size_t position = 0;
  for (const AapiPolicy& policy : policies_) {
    if (policy.id == id) continue;
    rebuilt.commit(rebuilt.prepare_add(policy.rules, position++), policy.rules);
  }
  return PreparedPolicyRemoval(id, std::move(rebuilt));
}

void AapiEngine::commit(PreparedPolicyRemoval&& prepared) noexcept {
  std::erase_if(policies_,
                [id = prepared.id_](const AapiPolicy& policy) { return policy.id == id; });
  rule_table_ = std::move(prepared.rebuilt_);
}

void AapiEngine::remove_policy(std::string_view id) {
  if (std::none_of(policies_.begin(), policies_.end(),
                   [id](const AapiPolicy& policy) { return policy.id == id; }))
    return;
  commit(prepare_policy_removal(id));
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
  const std::optional<PolicyRuleTable::Origin> origin =
      rule_table_.first_match(action, resource, role);
  if (!origin) return PolicyDecision{};
  const AapiPolicy& policy = policies_[origin->policy];
  const AapiPolicyRule& r = policy.rules[origin->rule];
  const std::string_view effect = snake_name(r.effect);
  std::string reason;
  reason.reserve(effect.size() + policy.name.size() + 6);
  reason.append(effect).append(" by '").append(policy.name).push_back('\'');
  return PolicyDecision{r.effect == PolicyEffect::Allow, std::string(effect), std::move(reason),
                        r.action_pattern, r.effect == PolicyEffect::RequireApproval};
}

}  // namespace qel
