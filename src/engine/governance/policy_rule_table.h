#pragma once
// The rules of every policy in the order an evaluation tries them: policy
// after policy in list order, and within a policy by priority, highest
// first, rules of equal priority in the order given. The action patterns,
// which decide most rules, lie side by side behind their gates
// (packed_patterns.h), so a scan over N rules reads memory in order and
// costs the same per rule at any N; the rest of a rule is read only when
// its action pattern matches.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/governance/aapi_policy.h"
#include "engine/governance/packed_patterns.h"

namespace qel {

class PolicyRuleTable {
 public:
  // Where a rule comes from: its policy's position in the policy list and
  // its own in the policy's rules.
  struct Origin {
    std::size_t policy = 0;
    std::size_t rule = 0;
  };

  // The trying order of one policy's rules and room for them in every list.
  class [[nodiscard]] PreparedAdd {
   public:
    PreparedAdd(PreparedAdd&&) noexcept = default;
    PreparedAdd& operator=(PreparedAdd&&) noexcept = default;

   private:
    friend class PolicyRuleTable;
    PreparedAdd(std::vector<std::size_t> order, std::size_t policy_position) noexcept
        : order_(std::move(order)), policy_position_(policy_position) {}
    std::vector<std::size_t> order_;  // positions in the rules, in trying order
    std::size_t policy_position_;
  };

  // Makes room for `rules`, those of the policy that will stand at
  // `policy_position`: committing them then allocates nothing.
  PreparedAdd prepare_add(const std::vector<AapiPolicyRule>& rules, std::size_t policy_position);
  // Appends the rules prepared for (the same `rules`).
  void commit(PreparedAdd&& prepared, const std::vector<AapiPolicyRule>& rules) noexcept;
  // How many rules the table holds, those taken out included.
  std::size_t size() const noexcept { return rules_.size(); }
  // Takes the `count` rules from position `first` out of the trying order;
  // they keep their places until the table is built again. Allocates
  // nothing.
  void take_out(std::size_t first, std::size_t count) noexcept;
  // The first rule in trying order that matches: its action pattern matches
  // `action`, it has no resource pattern or one that matches `resource`,
  // and its roles are empty or hold `role`.
  std::optional<Origin> first_match(std::string_view action, std::string_view resource,
                                    std::optional<std::string_view> role) const;

 private:
  static constexpr std::size_t kAnyResource = static_cast<std::size_t>(-1);

  struct Rule {
    Origin origin;
    std::size_t resource_pattern = kAnyResource;  // position in resource_patterns_
    std::size_t first_role = 0;                   // position in roles_
    std::size_t roles = 0;
    bool taken_out = false;
  };

  bool rest_matches(const Rule& rule, std::string_view resource,
                    std::optional<std::string_view> role) const;

  PackedPatterns action_patterns_;  // one per rule, in trying order
  std::vector<Rule> rules_;         // the same order
  PackedPatterns resource_patterns_;
  PackedPatterns roles_;  // texts, compared whole
};

}  // namespace qel
