// Policies: storage with each policy's rule order, the presets, evaluation.
#include <algorithm>
#include <utility>

#include "core/sync/make_room.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

// Takes the effect first so that each preset row reads as a verdict followed by what it applies
// to.
AapiPolicyRule rule(PolicyEffect effect, std::string action, std::optional<std::string> resource,
                    std::vector<std::string> roles, std::int32_t priority) {
  // Aggregate initialization goes by the field order of AapiPolicyRule, not by this parameter
  // list, so a reordered struct needs a matching change here.
  return AapiPolicyRule{std::move(action), std::move(roles), std::move(resource), priority,
                        effect};
}

// A deletion such as "ehr.delete" on "ehr:7" meets the Deny rule at priority 100 before the
// others. Updates need approval whatever the role, because an empty role list admits any caller.
const AapiPolicy& hipaa_preset() {
  static const AapiPolicy preset{
      "hipaa",
      "HIPAA Guard",
      {rule(PolicyEffect::Deny, "*.delete", "ehr:*", {}, 100),
       rule(PolicyEffect::RequireApproval, "ehr.update_*", std::nullopt, {}, 90),
       rule(PolicyEffect::Allow, "ehr.read_*", std::nullopt, {"doctor", "nurse"}, 80)}};
  return preset;
}

// Two rules share priority 100, so their order here decides between them: "trade.delete" on
// "ledger:1" matches both and yields RequireApproval, the one listed first.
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

// Does the work that may allocate, so that commit can be noexcept and a failure here leaves no
// half-added policy. The prepared rules carry the present policies_.size() as their policy's
// position, so no other policy may be added or compacted away before the commit.
AapiEngine::PreparedPolicy AapiEngine::prepare_policy(std::string id, std::string name,
                                                      std::vector<AapiPolicyRule> rules) {
  make_room_for(policies_, 1);
  make_room_for(policy_slots_, 1);
  // The rule table and the id lookup read `rules` and `id`, so both must run before the return
  // statement moves them into the policy.
  PolicyRuleTable::PreparedAdd prepared_rules = rule_table_.prepare_add(rules, policies_.size());
  EntryToFile<PoliciesById> chain = entry_to_file(policies_by_id_, id);
  return PreparedPolicy{AapiPolicy{std::move(id), std::move(name), std::move(rules)},
                        std::move(prepared_rules), std::move(chain)};
}

void AapiEngine::commit(PreparedPolicy&& prepared) noexcept {
  const std::size_t position = policies_.size();
  // The slot records where the policy's rules will start, so it must be pushed while
  // rule_table_.size() still excludes them.
  policy_slots_.push_back(PolicySlot{rule_table_.size(), prepared.policy.rules.size()});
  rule_table_.commit(std::move(prepared.rules), prepared.policy.rules);
  policies_.push_back(std::move(prepared.policy));
  PolicyChain& chain = prepared.chain.file();
  // Policies with one id form a linked list through their slots. With the same id at positions 0
  // and 3, first is 0, slot 0 links to 3 and last is 3.
  if (chain.first == kNoPolicy) chain.first = position;
  else policy_slots_[chain.last].next_same_id = position;
  chain.last = position;
}

void AapiEngine::add_policy(std::string id, std::string name, std::vector<AapiPolicyRule> rules) {
  commit(prepare_policy(std::move(id), std::move(name), std::move(rules)));
}

// Counts what the removal marks and, when dead entries would outnumber live ones, builds the
// replacement rule table in advance. The members stay untouched, so a failed allocation changes
// nothing.
AapiEngine::PreparedPolicyRemoval AapiEngine::prepare_policy_removal(
    PoliciesById::iterator chain) const {
  std::size_t policies = 0;
  std::size_t rules = 0;
  for (std::size_t at = chain->second.first; at != kNoPolicy;
       at = policy_slots_[at].next_same_id) {
    ++policies;
    rules += policy_slots_[at].rules;
  }
  // Policies and rules count alike. With four policies of three rules each there are 16 entries:
  // the first removal makes 4 dead against 12 and the second 8 against 8, both only marked; the
  // third makes 12 against 4 and rebuilds.
  const std::size_t removed = removed_policies_ + policies + removed_rules_ + rules;
  if (removed <= policies_.size() + rule_table_.size() - removed)
    return PreparedPolicyRemoval(chain, std::nullopt);
  // The rule table of the policies that stay, at the places they will have.
  PolicyRuleTable rebuilt;
  std::size_t position = 0;
  for (std::size_t at = 0; at < policies_.size(); ++at) {
    // The policies being removed are not marked yet, so they have to be recognized by id.
    if (policy_slots_[at].removed || policies_[at].id == chain->first) continue;
    rebuilt.commit(rebuilt.prepare_add(policies_[at].rules, position++), policies_[at].rules);
  }
  return PreparedPolicyRemoval(chain, std::move(rebuilt));
}

// Marks the whole chain first, then compacts if a rebuilt table was prepared. The prepared
// iterator must still be valid, so the id map must not lose that entry in between.
void AapiEngine::commit(PreparedPolicyRemoval&& prepared) noexcept {
  for (std::size_t at = prepared.chain_->second.first; at != kNoPolicy;
       at = policy_slots_[at].next_same_id) {
    PolicySlot& slot = policy_slots_[at];
    slot.removed = true;
    rule_table_.take_out(slot.first_rule, slot.rules);
    ++removed_policies_;
    removed_rules_ += slot.rules;
  }
  // Erasing ends the iterator's life, so this has to follow the walk along its chain.
  policies_by_id_.erase(prepared.chain_);
  if (!prepared.rebuilt_) return;

  // Every removed policy goes; those that stay move up in order, their
  // rules where the rebuilt table placed them, their chains linked anew.
  for (auto& [id, chain] : policies_by_id_) chain = PolicyChain{};
  std::size_t kept = 0;
  std::size_t first_rule = 0;
  for (std::size_t at = 0; at < policies_.size(); ++at) {
    if (policy_slots_[at].removed) continue;
    // The test avoids moving a policy onto itself while nothing before it has been dropped.
    if (kept != at) policies_[kept] = std::move(policies_[at]);
    PolicySlot& slot = policy_slots_[kept];
    // Writing a fresh slot also drops the old link to the next policy of the same id, which held a
    // position from before the move. The running first_rule agrees with the rebuilt table because
    // both take the kept policies in the same order.
    slot = PolicySlot{first_rule, policy_slots_[at].rules};
    first_rule += slot.rules;
    // The lookup finds an entry because only the removed id was erased from the map.
    PolicyChain& chain = policies_by_id_.find(policies_[kept].id)->second;
    if (chain.first == kNoPolicy) chain.first = kept;
    else policy_slots_[chain.last].next_same_id = kept;
    chain.last = kept;
    ++kept;
  }
  policies_.erase(policies_.begin() + static_cast<std::ptrdiff_t>(kept), policies_.end());
  policy_slots_.erase(policy_slots_.begin() + static_cast<std::ptrdiff_t>(kept),
                      policy_slots_.end());
  removed_policies_ = 0;
  removed_rules_ = 0;
  rule_table_ = std::move(*prepared.rebuilt_);
}

// Removes every policy filed under the id; an unknown id changes nothing.
void AapiEngine::remove_policy(std::string_view id) {
  const auto chain = policies_by_id_.find(id);
  if (chain == policies_by_id_.end()) return;
  commit(prepare_policy_removal(chain));
}

// The preset's parts are copied, so it stays intact, and a second call adds a second policy under
// the same id.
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
  // No matching rule means the default decision: allowed, with the reason "default".
  if (!origin) return PolicyDecision{};
  const AapiPolicy& policy = policies_[origin->policy];
  const AapiPolicyRule& r = policy.rules[origin->rule];
  const std::string_view effect = snake_name(r.effect);
  std::string reason;
  // The 6 covers the five characters of " by '" and the closing quote, as in "deny by 'HIPAA
  // Guard'".
  reason.reserve(effect.size() + policy.name.size() + 6);
  reason.append(effect).append(" by '").append(policy.name).push_back('\'');
  return PolicyDecision{r.effect == PolicyEffect::Allow, std::string(effect), std::move(reason),
                        r.action_pattern, r.effect == PolicyEffect::RequireApproval};
}

}  // namespace qel
