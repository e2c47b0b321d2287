#pragma once
// The governance engine: policies with prioritized rules, capability tokens
// with delegation, budgets, action and interaction records and compliance
// settings. It holds no reference to the kernel and writes no audit entry.
// Every operation that needs the time reads the clock once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hashing/seeded_text_hash.h"
#include "core/kernel/kernel_clock.h"
#include "core/sync/make_room.h"
#include "engine/governance/aapi_budget.h"
#include "engine/governance/aapi_policy.h"
#include "engine/governance/capability_token.h"
#include "engine/governance/governance_records.h"
#include "engine/governance/held_tokens.h"
#include "engine/governance/policy_rule_table.h"

namespace qel {

class AapiEngine {
 public:
  // The largest finite double: what check_budget reports without a budget.
  static constexpr double kNoBudget = 1.7976931348623157e308;
  static constexpr std::int64_t kMillisPerHour = 3'600'000;

  // An engine on the machine's wall clock.
  AapiEngine();
  // An engine on the given clock (tests drive it by hand).
  explicit AapiEngine(std::shared_ptr<KernelClock> clock);

  // Policies.
  void add_policy(std::string id, std::string name, std::vector<AapiPolicyRule> rules);
  void remove_policy(std::string_view id);
  void add_hipaa_policy();
  void add_financial_policy();
  std::size_t policy_count() const noexcept { return policies_.size() - removed_policies_; }
  PolicyDecision evaluate_policy(std::string_view action, std::string_view resource,
                                 std::optional<std::string_view> role) const;

  // Budgets, keyed "{agent_pid}:{resource}".
  void create_budget(std::string agent_pid, std::string resource, double limit);
  bool consume_budget(std::string_view agent_pid, std::string_view resource, double amount);
  double check_budget(std::string_view agent_pid, std::string_view resource) const;

  // The "{agent_pid}:calls" budget, then the agent's tokens, then the policies.
  PolicyDecision authorize_tool(std::string_view agent_pid, std::string_view action,
                                std::string_view resource, std::optional<std::string_view> role);

  // Capabilities.
  CapabilityToken issue_capability(std::string issuer, std::string subject,
                                   std::vector<std::string> actions,
                                   std::vector<std::string> resources, std::uint64_t ttl_hours);
  std::optional<CapabilityToken> delegate_capability(std::string_view parent_token_id,
                                                     std::string new_subject,
                                                     const std::vector<std::string>& remove_actions);
  void revoke_capability(std::string_view token_id);
  std::optional<bool> verify_capability(std::string_view token_id);
  std::size_t capability_count() const noexcept { return capabilities_.size(); }
  const std::vector<CapabilityToken>& capabilities() const noexcept { return capabilities_; }

  // Records.
  ActionRecord record_action(std::string intent, std::string action, std::string target,
                             std::string agent_pid, std::string outcome,
                             std::vector<std::string> evidence, std::optional<double> confidence,
                             std::vector<std::string> regulations);
  std::vector<ActionRecord> list_actions(std::optional<std::string_view> agent_pid) const;
  std::size_t action_count() const noexcept { return actions_.size(); }
  InteractionRecord log_interaction(std::string agent_pid, std::string itype, std::string target,
                                    std::string operation, std::string status,
                                    std::uint64_t duration_ms, std::optional<std::uint64_t> tokens,
                                    std::optional<double> cost_usd);
  std::vector<InteractionRecord> list_interactions(std::optional<std::string_view> agent_pid) const;
  std::size_t interaction_count() const noexcept { return interactions_.size(); }

  // Compliance: replaced whole, never read by another operation.
  void set_compliance(ComplianceSettings settings) { compliance_ = std::move(settings); }
  const std::optional<ComplianceSettings>& compliance() const noexcept { return compliance_; }

  // now + ttl_hours hours in milliseconds, saturating at the largest signed
  // 64-bit value (a token that never expires) instead of wrapping.
  static std::int64_t expiry_after(std::int64_t now, std::uint64_t ttl_hours) noexcept;

 private:
  // What the engine keeps beside each token, at the token's index.
  struct TokenLinks {
    std::vector<std::size_t> children;  // tokens delegated from it
    bool ancestor_revoked = false;      // some ancestor was revoked
    std::size_t held_position = 0;      // among its subject's HeldTokens
  };

  static constexpr std::size_t kNoToken = static_cast<std::size_t>(-1);

  using TokenIndex = std::unordered_map<std::string, std::size_t, SeededTextHash, std::equal_to<>>;
  using TokensBySubject =
      std::unordered_map<std::string, HeldTokens, SeededTextHash, std::equal_to<>>;

  // Where a policy's rules stand in the rule table, whether it was removed,
  // and the next policy of the same id; at the policy's position.
  struct PolicySlot {
    std::size_t first_rule = 0;
    std::size_t rules = 0;
    std::size_t next_same_id = kNoPolicy;
    bool removed = false;
  };
  // The first and last policy of each id still held.
  struct PolicyChain {
    std::size_t first = kNoPolicy;
    std::size_t last = kNoPolicy;
  };
  using PoliciesById =
      std::unordered_map<std::string, PolicyChain, SeededTextHash, std::equal_to<>>;
  static constexpr std::size_t kNoPolicy = static_cast<std::size_t>(-1);

  // A policy with room made for it in the policy list, its id's chain and
  // the rule table.
  struct [[nodiscard]] PreparedPolicy {
    AapiPolicy policy;
    PolicyRuleTable::PreparedAdd rules;
    EntryToFile<PoliciesById> chain;
  };
  // The removal of the policies of one id: they are marked removed and
  // their rules taken out of the trying order, or, once removed policies
  // and rules outnumber those held, every removed one is dropped and the
  // rule table of those that stay, built apart, takes the table's place.
  class [[nodiscard]] PreparedPolicyRemoval {
   public:
    PreparedPolicyRemoval(PoliciesById::iterator chain,
                          std::optional<PolicyRuleTable> rebuilt) noexcept
        : chain_(chain), rebuilt_(std::move(rebuilt)) {}
    PreparedPolicyRemoval(PreparedPolicyRemoval&&) noexcept = default;
    PreparedPolicyRemoval& operator=(PreparedPolicyRemoval&&) noexcept = default;

   private:
    friend class AapiEngine;
    PoliciesById::iterator chain_;
    std::optional<PolicyRuleTable> rebuilt_;
  };
  // A token with the index entries it adds, made apart, and room made for it
  // in every list it joins: among its subject's tokens and, when it was
  // delegated, among its parent's children.
  struct [[nodiscard]] PreparedToken {
    CapabilityToken token;
    EntryToFile<TokenIndex> id_entry;  // the id's first token: an earlier one, or this one
    EntryToFile<TokensBySubject> subject_entry;  // the subject's tokens, where it goes
    HeldTokens::PreparedAdd held_room;
    std::size_t parent = kNoToken;  // the token it was delegated from
  };

  std::int64_t now() { return clock_->wall_millis(); }
  // A token is valid while neither it nor any ancestor is revoked and `now`
  // has not passed its expiry (a child carries its parent's expiry).
  bool token_valid(std::size_t index, std::int64_t now) const noexcept;
  std::size_t first_token(std::string_view token_id) const;
  PreparedPolicy prepare_policy(std::string id, std::string name,
                                std::vector<AapiPolicyRule> rules);
  void commit(PreparedPolicy&& prepared) noexcept;
  // The removal of the policies of `chain`'s id.
  PreparedPolicyRemoval prepare_policy_removal(PoliciesById::iterator chain) const;
  void commit(PreparedPolicyRemoval&& prepared) noexcept;
  // `parent` is the token it is delegated from, or kNoToken.
  PreparedToken prepare_token(CapabilityToken token, std::size_t parent);
  void commit(PreparedToken&& prepared) noexcept;
  // The token can no longer authorize: it or an ancestor was revoked.
  void disable_held(std::size_t index);
  static std::string budget_key(std::string_view agent_pid, std::string_view resource);

  std::shared_ptr<KernelClock> clock_;
  // Policies in the order they were added, those removed kept in their
  // places (and their rules in the rule table's) until they outnumber the
  // rest.
  std::vector<AapiPolicy> policies_;
  std::vector<PolicySlot> policy_slots_;  // parallel to policies_
  PoliciesById policies_by_id_;
  std::size_t removed_policies_ = 0;
  std::size_t removed_rules_ = 0;
  PolicyRuleTable rule_table_;  // the rules of policies_ in trying order
  std::vector<CapabilityToken> capabilities_;  // in issue order
  std::vector<TokenLinks> token_links_;        // parallel to capabilities_
  // The first token of each id, as an index into capabilities_, and the
  // tokens of each subject side by side in issue order.
  TokenIndex token_by_id_;
  TokensBySubject tokens_by_subject_;
  std::vector<ActionRecord> actions_;
  std::vector<InteractionRecord> interactions_;
  std::optional<ComplianceSettings> compliance_;
  std::map<std::string, AapiBudget, std::less<>> budgets_;
};

}  // namespace qel
