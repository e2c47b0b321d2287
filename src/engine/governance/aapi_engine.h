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
  std::size_t policy_count() const noexcept { return policies_.size(); }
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

  // A policy with room made for it in the policy list and the rule table.
  struct [[nodiscard]] PreparedPolicy {
    AapiPolicy policy;
    PolicyRuleTable::PreparedAdd rules;
  };
  // The rule table of the policies that stay, built apart.
  class [[nodiscard]] PreparedPolicyRemoval {
   public:
    PreparedPolicyRemoval(std::string_view id, PolicyRuleTable rebuilt) noexcept
        : id_(id), rebuilt_(std::move(rebuilt)) {}
    PreparedPolicyRemoval(PreparedPolicyRemoval&&) noexcept = default;
    PreparedPolicyRemoval& operator=(PreparedPolicyRemoval&&) noexcept = default;

   private:
    friend class AapiEngine;
    std::string_view id_;
    PolicyRuleTable rebuilt_;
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
  // The removal of the policies with `id`, of which there is at least one.
  PreparedPolicyRemoval prepare_policy_removal(std::string_view id) const;
  void commit(PreparedPolicyRemoval&& prepared) noexcept;
  // `parent` is the token it is delegated from, or kNoToken.
  PreparedToken prepare_token(CapabilityToken token, std::size_t parent);
  void commit(PreparedToken&& prepared) noexcept;
  // The token can no longer authorize: it or an ancestor was revoked.
  void disable_held(std::size_t index);
  static std::string budget_key(std::string_view agent_pid, std::string_view resource);

  std::shared_ptr<KernelClock> clock_;
  std::vector<AapiPolicy> policies_;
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
