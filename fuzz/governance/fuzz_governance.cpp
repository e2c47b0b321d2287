// Bytes drive a governance engine through policy, budget and capability
// operations with random patterns, priorities, roles, extreme ttls, NaN and
// infinite amounts and clock jumps. After each operation the engine is
// checked against plain models: evaluation against a per-call stable sort of
// every policy's rules, each delegated token against its parent, validity
// against a walk up the ancestors, and every budget's remainder.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"
#include "engine/governance/wildcard_match.h"

namespace {

using qel::AapiEngine;
using qel::AapiPolicyRule;
using qel::CapabilityToken;
using qel::PolicyDecision;
using qel::PolicyEffect;

// Decodes the input into a stream of operations, runs them on an AapiEngine and aborts as soon as
// an answer differs from what the local models expect. Bytes turns raw input into texts, roles,
// amounts and lifetimes, and the entry point's switch picks an operation with them. Policies are
// mirrored in full and in the order they were added, while for budgets and tokens only the keys
// are kept and the engine's own listings are checked for consistency. Those checks revisit the
// tokens and budgets made so far after each step, so this cap bounds the cost of a long input.
constexpr std::size_t kMaxOperations = 96;

// Reads past the end yield zeros, so an operation cut off halfway still completes with zero
// choices; the main loop stops at the next empty() test.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    // The first byte read ends up most significant, and bytes missing at the end of the input
    // become low zeros.
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // A short text over an alphabet rich in pattern characters.
  std::string text() {
    static constexpr char kAlphabet[] = "ab*.:";
    const std::size_t n = byte() % 4;
    std::string s;
    // Modulo 5 leaves out the array's sixth element, the terminating NUL. Lengths run from 0 to 3,
    // so empty ids and patterns occur and short ids often repeat.
    for (std::size_t i = 0; i < n; ++i) s.push_back(kAlphabet[byte() % 5]);
    return s;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out(byte() % 4);
    for (std::string& s : out) s = text();
    return out;
  }
  // The letters are the same two that rules draw their roles from, so role matches are frequent.
  std::optional<std::string> role() {
    if (byte() % 3 == 0) return std::nullopt;
    return std::string(1, static_cast<char>('a' + byte() % 2));
  }
  double amount() {
    switch (byte() % 8) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return -0.0;
      // Two of these add up to more than a double can hold, so sums reach infinity from finite
      // amounts.
      case 4: return 1.5e308;
      default: {
        double d = 0.0;
        const std::uint64_t bits = u64();
        std::memcpy(&d, &bits, sizeof d);
        // fmod keeps the sign, so finite patterns land strictly between -100 and 100. A NaN or
        // infinite pattern is replaced by one more byte, giving -64 to 191.
        return std::isfinite(d) ? std::fmod(d, 100.0) : static_cast<double>(byte()) - 64.0;
      }
    }
  }
  std::uint64_t ttl() {
    switch (byte() % 6) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint64_t>::max();
      // The largest value whose product with 3'600'000 still fits a signed 64-bit integer:
      // 2562047788015; one more would overflow.
      case 2: return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 3'600'000;
      case 3: return u64();
      default: return byte() % 3;
    }
  }

 private:
  // Borrowed from the caller, so the buffer must outlive this reader.
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct ModelPolicy {
  std::string id;
  std::string name;
  std::vector<AapiPolicyRule> rules;
};

// The first policy in insertion order with a matching rule decides; priority ranks rules only
// inside their own policy. A matching rule of priority -3 in the first policy therefore beats one
// of priority 3 in the second.
PolicyDecision model_evaluate(const std::vector<ModelPolicy>& policies, const std::string& action,
                              const std::string& resource, const std::optional<std::string>& role) {
  for (const ModelPolicy& p : policies) {
    std::vector<AapiPolicyRule> sorted = p.rules;
    // Stability matters: rules of equal priority must keep the order they were given in. Comparing
    // instead of subtracting keeps the int32 extremes from overflowing.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AapiPolicyRule& a, const AapiPolicyRule& b) {
                       return a.priority > b.priority;
                     });
    for (const AapiPolicyRule& r : sorted) {
      if (!qel::wildcard_match(r.action_pattern, action)) continue;
      if (r.resource_pattern && !qel::wildcard_match(*r.resource_pattern, resource)) continue;
      // An empty role list applies to everyone, whereas a rule that names roles never matches a
      // request without one.
      if (!r.roles.empty() &&
          (!role || std::find(r.roles.begin(), r.roles.end(), *role) == r.roles.end()))
        continue;
      const std::string effect(qel::snake_name(r.effect));
      return PolicyDecision{r.effect == PolicyEffect::Allow, effect,
                            effect + " by '" + p.name + "'", r.action_pattern,
                            r.effect == PolicyEffect::RequireApproval};
    }
  }
  // With no matching rule the engine has to return exactly a default-constructed decision.
  return PolicyDecision{};
}

void check(bool ok) {
  if (!ok) std::abort();
}

// The reason text is compared too, so changing its wording in the engine means changing
// model_evaluate as well.
bool same(const PolicyDecision& a, const PolicyDecision& b) {
  return a.allowed == b.allowed && a.effect == b.effect && a.reason == b.reason &&
         a.matched_rule == b.matched_rule && a.requires_approval == b.requires_approval;
}

// The result points into the given vector and is valid only while that vector is unchanged; null
// means the id is not listed.
const CapabilityToken* find_token(const std::vector<CapabilityToken>& tokens,
                                  const std::string& id) {
  for (const CapabilityToken& t : tokens)
    if (t.token_id == id) return &t;
  return nullptr;
}

// Works on one snapshot of the tokens. A token is expected to be valid when it has not expired and
// neither it nor an ancestor is revoked.
void check_tokens(AapiEngine& engine, std::int64_t now) {
  const std::vector<CapabilityToken> tokens = engine.capabilities();
  for (const CapabilityToken& t : tokens) {
    // A token is still valid at the very millisecond it expires. Its own expiry is enough, because
    // each delegated token is checked below to share its parent's.
    bool valid = now <= t.expires_at;
    const CapabilityToken* walk = &t;
    while (walk != nullptr) {
      valid = valid && !walk->revoked;
      if (!walk->parent_token_id) break;
      const CapabilityToken* parent = find_token(tokens, *walk->parent_token_id);
      // Revoked tokens must stay listed while they have descendants, or this aborts. The walk goes
      // on after validity is lost, so a gap further up is still found.
      check(parent != nullptr);
      // Only the direct parent is compared here; links higher up get their turn when the outer
      // loop reaches those tokens.
      if (walk == &t) {
        check(t.expires_at == parent->expires_at);
        for (const std::string& a : t.actions)
          check(std::find(parent->actions.begin(), parent->actions.end(), a) !=
                parent->actions.end());
        check(t.resources == parent->resources);
      }
      walk = parent;
    }
    check(engine.verify_capability(t.token_id) == valid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  // Shared with the engine, so moving the wall time here changes what the engine sees.
  auto clock = std::make_shared<qel::ManualClock>();
  AapiEngine engine(clock);
  std::vector<ModelPolicy> policies;
  std::vector<std::pair<std::string, std::string>> budget_pairs;
  std::vector<std::string> token_ids;

  // Returns a copy, and now and then an id that was never issued, to exercise lookups that miss.
  auto pick_token = [&]() -> std::string {
    if (token_ids.empty() || in.byte() % 8 == 0) return "unknown";
    return token_ids[in.byte() % token_ids.size()];
  };

  for (std::size_t step = 0; step < kMaxOperations && !in.empty(); ++step) {
    switch (in.byte() % 12) {
      case 0: {  // a policy of random rules
        // Braced initialisers are evaluated left to right, so the id always takes its bytes before
        // the name.
        ModelPolicy p{in.text(), in.text(), {}};
        const std::size_t n = in.byte() % 6;
        for (std::size_t i = 0; i < n; ++i) {
          AapiPolicyRule r;
          r.effect = static_cast<PolicyEffect>(in.byte() % 3);
          r.action_pattern = in.text();
          if (in.byte() % 2) r.resource_pattern = in.text();
          const std::size_t roles = in.byte() % 3;
          for (std::size_t j = 0; j < roles; ++j) r.roles.push_back(std::string(1, static_cast<char>('a' + in.byte() % 2)));
          const std::uint8_t pr = in.byte();
          // Bytes 255 and 254 give the int32 extremes; the rest fall in -3 to 3, making ties
          // common. For example, 10 gives 10 % 7 - 3 = 0.
          r.priority = pr == 255 ? std::numeric_limits<std::int32_t>::max()
                       : pr == 254 ? std::numeric_limits<std::int32_t>::min()
                                   : static_cast<std::int32_t>(pr % 7) - 3;
          p.rules.push_back(std::move(r));
        }
        // Must come before the move below, which empties p.
        engine.add_policy(p.id, p.name, p.rules);
        policies.push_back(std::move(p));
        break;
      }
      case 1: {
        const std::string id = in.text();
        engine.remove_policy(id);
        // Ids may repeat, and removal is expected to drop every policy that carries the id.
        std::erase_if(policies, [&](const ModelPolicy& p) { return p.id == id; });
        break;
      }
      case 2:
        engine.add_hipaa_policy();
        policies.push_back({"hipaa", "HIPAA Guard", {}});
        // Must mirror the engine's built-in policy rule for rule. The id "hipaa" cannot come out
        // of text(), so case 1 never removes this policy.
        policies.back().rules = {
            {"*.delete", {}, "ehr:*", 100, PolicyEffect::Deny},
            {"ehr.update_*", {}, std::nullopt, 90, PolicyEffect::RequireApproval},
            {"ehr.read_*", {"doctor", "nurse"}, std::nullopt, 80, PolicyEffect::Allow}};
        break;
      case 3: {
        std::string agent = in.byte() % 2 ? "a" : "b";
        // "calls" is the resource whose remainder case 9 looks at, so half the budgets are made
        // for it.
        std::string resource = in.byte() % 2 ? "calls" : in.text();
        engine.create_budget(agent, resource, in.amount());
        budget_pairs.emplace_back(std::move(agent), std::move(resource));
        break;
      }
      case 4:
        if (!budget_pairs.empty()) {
          const auto& pair = budget_pairs[in.byte() % budget_pairs.size()];
          // The result is ignored; a bad amount shows up in the remainder checks after the switch.
          engine.consume_budget(pair.first, pair.second, in.amount());
        }
        break;
      case 5: {
        std::vector<std::string> actions = in.texts();
        std::vector<std::string> resources = in.texts();
        token_ids.push_back(engine
                                .issue_capability("root", in.byte() % 2 ? "a" : "b",
                                                  std::move(actions), std::move(resources),
                                                  in.ttl())
                                .token_id);
        break;
      }
      case 6: {
        const std::string parent = pick_token();
        std::vector<std::string> remove = in.texts();
        auto child = engine.delegate_capability(parent, in.byte() % 2 ? "a" : "b", remove);
        // A refused delegation yields no child, so only tokens that exist are remembered.
        if (child) token_ids.push_back(child->token_id);
        break;
      }
      case 7:
        engine.revoke_capability(pick_token());
        break;
      case 8: {  // the clock jumps
        const std::uint8_t kind = in.byte() % 4;
        // Time can also run backwards, which may bring an expired token back to life. At the
        // maximum the steps forward are skipped, since adding would overflow, until a reset to 0.
        if (kind == 0) clock->wall = std::numeric_limits<std::int64_t>::max();
        else if (kind == 1) clock->wall = 0;
        else if (clock->wall < std::numeric_limits<std::int64_t>::max() - 3'600'000)
          clock->wall += in.byte() % 2 ? 1 : 3'600'000;
        break;
      }
      case 9: {
        const std::string agent = in.byte() % 2 ? "a" : "b";
        const std::string action = in.text();
        const std::string resource = in.text();
        const PolicyDecision d = engine.authorize_tool(agent, action, resource, in.role());
        // A decision that requires approval must not count as allowed.
        check(d.allowed == (d.effect == "allow"));
        if (d.reason == "budget exhausted") check(engine.check_budget(agent, "calls") <= 0.0);
        break;
      }
      // Takes both 10 and 11, so policy evaluation comes up twice as often as each other
      // operation.
      default: {
        const std::string action = in.text();
        const std::string resource = in.text();
        const std::optional<std::string> role = in.role();
        std::optional<std::string_view> role_view;
        if (role) role_view = *role;
        check(same(engine.evaluate_policy(action, resource, role_view),
                   model_evaluate(policies, action, resource, role)));
        break;
      }
    }
    check(engine.policy_count() == policies.size());
    for (const auto& [agent, resource] : budget_pairs) {
      const double left = engine.check_budget(agent, resource);
      // An infinite remainder is accepted. The sign test catches -0.0, which does not compare less
      // than zero.
      check(!std::isnan(left) && !(left < 0.0) && !std::signbit(left));
    }
    check_tokens(engine, clock->wall < 0 ? 0 : clock->wall);
  }
  return 0;
}
