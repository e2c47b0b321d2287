/*
 * Checks how calls are matched against policies and which rule decides. Policies are tried in the
 * order they were added, and within one policy the rules go by descending priority, with equal
 * priorities in the order given. The first rule whose action, resource and role conditions all
 * hold gives the effect, the reason and the matched pattern; without one, the call is allowed with
 * the reason "default". Removal takes out every policy with the given id and leaves the order of
 * the others as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/governance/aapi_engine.h"
#include "engine/governance/wildcard_match.h"

namespace qel {
namespace {

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star has a meaning only at an end of the pattern, and a trailing star is taken first. In
  // "*a*" the leading star is then plain text: "*ab" starts with "*a" and matches, "xab" does not.
  // A star in the middle, as in "a*b", is plain text too.
  const Case cases[] = {
      {"*", "", true},           {"*", "anything", true},
      {"", "", true},            {"", "a", false},
      {"ehr.read_*", "ehr.read_", true},
      {"ehr.read_*", "ehr.read_chart", true},
      {"ehr.read_*", "ehr.read", false},
      {"*.delete", ".delete", true},
      {"*.delete", "ehr.delete", true},
      {"*.delete", "ehr.deletex", false},
      {"*a*", "*ab", true},      {"*a*", "xab", false},
      {"a*b", "a*b", true},      {"a*b", "axb", false},
      {"**", "*x", true},        {"**", "x", false},
      {"abc", "abc", true},      {"abc", "ABC", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

struct Expected {
  const char* effect;
  bool allowed;
  bool approval;
  const char* reason;
  // The action pattern of the deciding rule, not the action of the call; it has no value when the
  // default applied.
  std::optional<std::string> matched;
};

// Compares every part of a decision, so that an effect and its two flags cannot disagree
// unnoticed. The label tells which case failed.
void expect_decision(const PolicyDecision& d, const Expected& e, const std::string& label) {
  EXPECT_EQ(d.effect, e.effect) << label;
  EXPECT_EQ(d.allowed, e.allowed) << label;
  EXPECT_EQ(d.requires_approval, e.approval) << label;
  EXPECT_EQ(d.reason, e.reason) << label;
  EXPECT_EQ(d.matched_rule, e.matched) << label;
}

const Expected kDefault{"allow", true, false, "default", std::nullopt};

struct PresetCase {
  bool hipaa;  // else financial
  const char* action;
  const char* resource;
  std::optional<std::string> role;
  Expected expected;
};

TEST(EvaluatePolicy, Presets) {
  // Some cases differ in one condition only. The deny rule of the HIPAA preset needs an ehr
  // resource, so "billing:1" falls to the default; roles are compared with their case, so "Nurse"
  // is not "nurse". "trade.delete" fits two financial rules, and "trade.*" is the one that
  // decides.
  const PresetCase cases[] = {
      {true, "ehr.delete", "ehr:42", std::nullopt,
       {"deny", false, false, "deny by 'HIPAA Guard'", "*.delete"}},
      {true, "ehr.delete", "billing:1", std::nullopt, kDefault},
      {true, "ehr.update_chart", "anything", std::nullopt,
       {"require_approval", false, true, "require_approval by 'HIPAA Guard'", "ehr.update_*"}},
      {true, "ehr.read_chart", "ehr:7", "nurse",
       {"allow", true, false, "allow by 'HIPAA Guard'", "ehr.read_*"}},
      {true, "ehr.read_chart", "ehr:7", "doctor",
       {"allow", true, false, "allow by 'HIPAA Guard'", "ehr.read_*"}},
      {true, "ehr.read_chart", "ehr:7", "Nurse", kDefault},
      {true, "ehr.read_chart", "ehr:7", "patient", kDefault},
      {true, "ehr.read_chart", "ehr:7", std::nullopt, kDefault},
      {false, "trade.delete", "ledger:7", std::nullopt,
       {"require_approval", false, true, "require_approval by 'Financial Guard'", "trade.*"}},
      {false, "account.delete", "ledger:7", std::nullopt,
       {"deny", false, false, "deny by 'Financial Guard'", "*.delete"}},
      {false, "report.read_q3", "x", "auditor",
       {"allow", true, false, "allow by 'Financial Guard'", "report.read_*"}},
  };
  for (const PresetCase& c : cases) {
    // Each case gets its own engine, so one preset is present at a time and cannot decide for the
    // other.
    AapiEngine engine;
    if (c.hipaa) {
      engine.add_hipaa_policy();
    } else {
      engine.add_financial_policy();
    }
    std::optional<std::string_view> role;
    // The view points into the case's own string, which outlives the call.
    if (c.role) role = *c.role;
    expect_decision(engine.evaluate_policy(c.action, c.resource, role), c.expected,
                    std::string(c.action) + " on " + c.resource);
  }
}

// The defaults leave out the role and resource conditions, so such a rule applies to any caller
// and any resource.
AapiPolicyRule rule(PolicyEffect effect, std::string action, std::int32_t priority,
                    std::vector<std::string> roles = {},
                    std::optional<std::string> resource = std::nullopt) {
  return AapiPolicyRule{std::move(action), std::move(roles), std::move(resource), priority,
                        effect};
}

TEST(EvaluatePolicy, RulesAreTriedByPriorityThenInTheOrderGiven) {
  // Priorities 5, -3, 5: tried as the first, the third, then the second.
  AapiEngine engine;
  engine.add_policy("p", "P",
                    {rule(PolicyEffect::Deny, "y*", 5), rule(PolicyEffect::Allow, "*", -3),
                     rule(PolicyEffect::RequireApproval, "x", 5)});
  EXPECT_EQ(engine.evaluate_policy("y1", "r", std::nullopt).matched_rule, "y*");
  // "x" fits both "*" and "x". The rule "x" was given last, but its priority of 5 puts it before
  // "*" with -3.
  EXPECT_EQ(engine.evaluate_policy("x", "r", std::nullopt).matched_rule, "x");
  EXPECT_EQ(engine.evaluate_policy("z", "r", std::nullopt).matched_rule, "*");
  // The order is the policy's own: a later policy's priorities do not mix in.
  engine.add_policy("q", "Q", {rule(PolicyEffect::Deny, "z", 1000)});
  // "z" matches "*" in the first policy at priority -3 and "z" in the second at 1000. The first
  // policy still decides, since priorities are compared only within a policy.
  EXPECT_EQ(engine.evaluate_policy("z", "r", std::nullopt).reason, "allow by 'P'");
}

TEST(EvaluatePolicy, FirstPolicyWithAMatchDecidesAndEmptyPoliciesAreSkipped) {
  AapiEngine engine;
  // A policy without rules can match nothing, so the search must go on to the next one and not
  // stop at the default.
  engine.add_policy("empty", "Empty", {});
  engine.add_policy("a", "First", {rule(PolicyEffect::Allow, "db.*", 0)});
  engine.add_policy("b", "Second", {rule(PolicyEffect::Deny, "db.*", 100)});
  // Both rules match "db.read", and the second has the higher priority, yet the policy added first
  // wins until it is removed.
  expect_decision(engine.evaluate_policy("db.read", "any", "ops"),
                  {"allow", true, false, "allow by 'First'", "db.*"}, "first wins");
  engine.remove_policy("a");
  expect_decision(engine.evaluate_policy("db.read", "any", std::nullopt),
                  {"deny", false, false, "deny by 'Second'", "db.*"}, "after removal");
}

TEST(EvaluatePolicy, ResourceAndRoleConditions) {
  AapiEngine engine;
  // The three rules test one condition each: a required role, a required resource, and an empty
  // action pattern.
  engine.add_policy("p", "P",
                    {rule(PolicyEffect::Deny, "a", 10, {"admin"}),
                     rule(PolicyEffect::RequireApproval, "a", 5, {}, "res:*"),
                     rule(PolicyEffect::Deny, "", 0)});
  EXPECT_EQ(engine.evaluate_policy("a", "x", "admin").effect, "deny");
  // The role "user" fails the first rule, so the second decides through its resource "res:*".
  EXPECT_EQ(engine.evaluate_policy("a", "res:1", "user").effect, "require_approval");
  // Without a role the first rule fails, "x" fails the second rule's resource, and the empty
  // pattern does not match "a", so the default remains.
  EXPECT_EQ(engine.evaluate_policy("a", "x", std::nullopt).reason, "default");
  // An empty action pattern matches only the empty action.
  EXPECT_EQ(engine.evaluate_policy("", "x", std::nullopt).effect, "deny");
}

TEST(EvaluatePolicy, EmptyEngineAllowsEverything) {
  AapiEngine engine;
  expect_decision(engine.evaluate_policy("anything", "", std::nullopt), kDefault, "empty");
}

TEST(Policies, PresetsAppendCopiesAndRemovalTakesEveryPolicyWithTheId) {
  AapiEngine engine;
  engine.add_hipaa_policy();
  engine.add_financial_policy();
  // Adding the preset again does not replace the first copy: both have the same id and count
  // separately.
  engine.add_hipaa_policy();
  EXPECT_EQ(engine.policy_count(), 3u);
  engine.remove_policy("unknown");
  EXPECT_EQ(engine.policy_count(), 3u);
  // One call removes both copies, which leaves only the financial policy.
  engine.remove_policy("hipaa");
  EXPECT_EQ(engine.policy_count(), 1u);
  EXPECT_EQ(engine.evaluate_policy("trade.buy", "x", std::nullopt).reason,
            "require_approval by 'Financial Guard'");
  // A fresh preset after the removal is whole again.
  engine.add_hipaa_policy();
  EXPECT_EQ(engine.evaluate_policy("ehr.read_x", "x", "nurse").reason, "allow by 'HIPAA Guard'");
}

// Many one-rule policies of every pattern shape: the first policy whose
// pattern matches decides, wherever it stands, as a plain scan finds it.
TEST(EvaluatePolicy, ManyPoliciesDecideAsAPlainScan) {
  // Exact texts, prefixes, suffixes and patterns with a star at both ends, several of which match
  // the same action, so the order among them matters.
  const std::vector<std::string> shapes{"", "a", "ab", "a*", "*b", "*a*", "b*", "**",
                                        "x.y", "*.y", "x.*", "y", "*y"};
  AapiEngine engine;
  std::vector<std::string> patterns;
  for (int i = 0; i < 1000; ++i) {
    // Mostly patterns that match none of the actions below, with the shapes
    // spread among them.
    std::string pattern = i % 37 == 5 ? shapes[static_cast<std::size_t>(i / 37) % shapes.size()]
                                      : "tool" + std::to_string(i) + ".*";
    // Index 998 would otherwise hold a tool pattern. As "*" it catches whatever the earlier
    // policies let pass, so "nothing" is decided by P998, and so is "tool999.run", although policy
    // 999 matches it as well.
    if (i == 998) pattern = "*";  // late, so that the others are tried first
    patterns.push_back(pattern);
    engine.add_policy("p" + std::to_string(i), "P" + std::to_string(i),
                      {AapiPolicyRule{pattern, {}, std::nullopt, 0, PolicyEffect::Deny}});
  }
  // The list holds actions for the shapes, actions that look like patterns, and near misses. For
  // "ab" the first match is the shape at index 79, which is 5 + 2 * 37, so the expected reason
  // names P79.
  for (const std::string action : {"", "a", "ab", "b", "x.y", "q.y", "x.q", "y", "zz", "*a*",
                                   "**", "tool999.run", "tool5", "tool5.", "nothing"}) {
    std::string expected = "default";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      // The expected answer comes from trying the patterns one by one in the order they were
      // added; the engine must name the same policy.
      if (wildcard_match(patterns[i], action)) {
        expected = "deny by 'P" + std::to_string(i) + "'";
        break;
      }
    }
    EXPECT_EQ(engine.evaluate_policy(action, "r", std::nullopt).reason, expected) << action;
  }
}

// Removing policies keeps the others in their order, each with its rules
// still tried by priority.
TEST(Policies, RemovalKeepsTheOthersInOrder) {
  AapiEngine engine;
  // Hides the function of the same name above within this test; here the priority is the last
  // argument, and there are no role or resource conditions.
  const auto rule = [](PolicyEffect effect, const char* action, std::int32_t priority) {
    return AapiPolicyRule{action, {}, std::nullopt, priority, effect};
  };
  engine.add_policy("a", "A", {rule(PolicyEffect::Allow, "x", 0)});
  // The rule for "x" is given second but has the higher priority, so the order of the rules within
  // this policy differs from the order given.
  engine.add_policy("b", "B", {rule(PolicyEffect::Deny, "y", 0), rule(PolicyEffect::Deny, "x", 1)});
  // The second policy with the id "a" stands between "b" and "c", so removing "a" takes out
  // entries that are not neighbours.
  engine.add_policy("a", "A2", {rule(PolicyEffect::Allow, "z", 0)});
  engine.add_policy("c", "C",
                    {rule(PolicyEffect::RequireApproval, "x", 0),
                     rule(PolicyEffect::Allow, "z", 2)});
  const auto reason = [&](const char* action) {
    return engine.evaluate_policy(action, "r", std::nullopt).reason;
  };
  EXPECT_EQ(reason("x"), "allow by 'A'");
  EXPECT_EQ(reason("z"), "allow by 'A2'");
  engine.remove_policy("a");
  EXPECT_EQ(engine.policy_count(), 2u);
  // "B" moves up to first place and now decides "x" ahead of "C", which also has a rule for it.
  EXPECT_EQ(reason("x"), "deny by 'B'");
  // "C" has its "z" rule at the higher priority, given second; it must still be found after the
  // policies before it have been removed.
  EXPECT_EQ(reason("z"), "allow by 'C'");
  EXPECT_EQ(engine.evaluate_policy("x", "r", std::nullopt).matched_rule, "x");
  engine.remove_policy("b");
  EXPECT_EQ(reason("x"), "require_approval by 'C'");
  // The only rule for "y" went with "B", so nothing of a removed policy may still match.
  EXPECT_EQ(reason("y"), "default");
  // A policy added after removals goes to the end and must be found there like any other.
  engine.add_policy("d", "D", {rule(PolicyEffect::Deny, "y", 0)});
  EXPECT_EQ(reason("y"), "deny by 'D'");
  engine.remove_policy("c");
  engine.remove_policy("d");
  // With the last policies gone, the engine answers with the default again, as a new one does.
  EXPECT_EQ(reason("x"), "default");
  EXPECT_EQ(engine.policy_count(), 0u);
}

}  // namespace
}  // namespace qel
