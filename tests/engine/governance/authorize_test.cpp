/*
 * Checks how authorize_tool combines an agent's "calls" budget, its capability tokens and the
 * policies. An exhausted budget denies first; then an agent that holds tokens needs a valid one
 * covering both action and resource, while an agent without tokens goes straight to the policies.
 * The tests tell these stages apart by the reason of the decision: "budget exhausted", "no
 * capability", a policy's name, or "default" when no rule matched. Time moves only when a test
 * sets the manual clock that the engine shares.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AapiEngine engine{clock};

  // Asks for one fixed agent and the resource "ehr:7" and returns the reason, so tests that use it
  // must issue tokens and budgets to "pid:000001".
  std::string decide(const char* action, std::optional<std::string_view> role = std::nullopt) {
    const PolicyDecision d = engine.authorize_tool("pid:000001", action, "ehr:7", role);
    // These two denials come from outside the policies, so besides the effect they must carry no
    // matched rule and must not ask for approval.
    if (d.reason == "budget exhausted" || d.reason == "no capability") {
      EXPECT_EQ(d.effect, "deny");
      EXPECT_FALSE(d.allowed);
      EXPECT_FALSE(d.requires_approval);
      EXPECT_FALSE(d.matched_rule.has_value());
    }
    return d.reason;
  }
};

TEST(AuthorizeTool, WithoutTokensThePoliciesDecide) {
  Fixture f;
  EXPECT_EQ(f.decide("ehr.read_chart"), "default");
  f.engine.add_hipaa_policy();
  EXPECT_EQ(f.decide("ehr.read_chart", "doctor"), "allow by 'HIPAA Guard'");
  // Another agent's token plays no part.
  f.engine.issue_capability("root", "pid:000002", {"x"}, {"x"}, 1);
  // The reason names the policy and not "no capability", which shows that the token of
  // "pid:000002" did not make this agent a token holder.
  EXPECT_EQ(f.decide("ehr.delete"), "deny by 'HIPAA Guard'");
}

TEST(AuthorizeTool, ACoveringTokenLeadsToThePoliciesAndAnyOtherTokenDenies) {
  Fixture f;
  f.engine.add_hipaa_policy();
  const CapabilityToken t =
      f.engine.issue_capability("root", "pid:000001", {"ehr.read_*"}, {"*"}, 1);
  // The agent holds a token now, so an action outside "ehr.read_*" is denied before the policies
  // are asked; without any token it would have reached them.
  EXPECT_EQ(f.decide("ehr.write"), "no capability");
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "allow by 'HIPAA Guard'");
  // The token covers the call, but the preset's read rule needs a role, so no rule matches and the
  // default allows it.
  EXPECT_EQ(f.decide("ehr.read_chart"), "default");
  // The resource must be covered too, token pattern first.
  EXPECT_EQ(f.engine.authorize_tool("pid:000001", "ehr.read_chart", "", std::nullopt).reason,
            "default");
  // The action is covered here, and the denial comes from the resource alone: "billing:*" does not
  // match "ehr:7".
  f.engine.issue_capability("root", "pid:000002", {"ehr.read_*"}, {"billing:*"}, 1);
  EXPECT_EQ(f.engine.authorize_tool("pid:000002", "ehr.read_chart", "ehr:7", std::nullopt).reason,
            "no capability");

  // Expired, then revoked: the agent still holds a token, so it is denied.
  f.clock->wall = t.expires_at + 1;
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "no capability");
  // Expiry is inclusive: the token still counts at exactly expires_at and fails one millisecond
  // later, as the step above showed.
  f.clock->wall = t.expires_at;
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "allow by 'HIPAA Guard'");
  f.engine.revoke_capability(t.token_id);
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "no capability");
}

TEST(AuthorizeTool, AnExhaustedCallBudgetDeniesFirstAndIsNeverConsumed) {
  Fixture f;
  // This rule and the token below admit every call, so any denial in this test can come only from
  // the budget.
  f.engine.add_policy("open", "Open", {AapiPolicyRule{"*", {}, std::nullopt, 0,
                                                      PolicyEffect::Allow}});
  f.engine.issue_capability("root", "pid:000001", {"*"}, {"*"}, 1);
  f.engine.create_budget("pid:000001", "tokens", 0.0);  // another resource: no part
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  f.engine.create_budget("pid:000001", "calls", 1.0);
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  // The same call twice with a limit of 1: had the first authorization consumed a unit, this one
  // would be denied. The budget still reads 1.0 afterwards.
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  EXPECT_EQ(f.engine.check_budget("pid:000001", "calls"), 1.0);
  ASSERT_TRUE(f.engine.consume_budget("pid:000001", "calls", 1.0));
  EXPECT_EQ(f.decide("ehr.read_chart"), "budget exhausted");
  // Creating the pair again replaces the spent budget, and a limit of zero counts as exhausted
  // from the start.
  f.engine.create_budget("pid:000001", "calls", 0.0);
  EXPECT_EQ(f.decide("anything"), "budget exhausted");
  EXPECT_EQ(f.engine.check_budget("pid:000001", "calls"), 0.0);
}

// The agent holds two tokens here, the second delegated from the first to itself. Revoking the
// first must invalidate both, or the agent could keep its access through the copy.
TEST(AuthorizeTool, SelfDelegationDoesNotOutliveRevocation) {
  Fixture f;
  const CapabilityToken t = f.engine.issue_capability("root", "pid:000001", {"*"}, {"*"}, 1);
  ASSERT_TRUE(f.engine.delegate_capability(t.token_id, "pid:000001", {}).has_value());
  EXPECT_EQ(f.decide("ehr.read_chart"), "default");
  f.engine.revoke_capability(t.token_id);
  EXPECT_EQ(f.decide("ehr.read_chart"), "no capability");
}

// A revocation reaches the tokens delegated from the revoked one, whoever
// holds them, and only those: each holder's other tokens still cover.
TEST(AuthorizeTool, TokensDelegatedFromARevokedTokenNoLongerCover) {
  Fixture f;
  const CapabilityToken root = f.engine.issue_capability("root", "pid:1", {"a.*"}, {"*"}, 1);
  const std::string child = f.engine.delegate_capability(root.token_id, "pid:2", {})->token_id;
  f.engine.delegate_capability(child, "pid:3", {});
  f.engine.issue_capability("root", "pid:3", {"b.*"}, {"*"}, 1);
  const auto reason = [&](const char* pid, const char* action) {
    return f.engine.authorize_tool(pid, action, "r", std::nullopt).reason;
  };
  // No policy exists in this engine, so "default" means that the token check was passed.
  for (const char* pid : {"pid:1", "pid:2", "pid:3"}) EXPECT_EQ(reason(pid, "a.x"), "default");
  f.engine.revoke_capability(child);
  EXPECT_EQ(reason("pid:1", "a.x"), "default");
  EXPECT_EQ(reason("pid:2", "a.x"), "no capability");
  EXPECT_EQ(reason("pid:3", "a.x"), "no capability");
  // The "b.*" token was issued directly and has no parent, so the revocation of the chain does not
  // touch it.
  EXPECT_EQ(reason("pid:3", "b.x"), "default");
  f.engine.revoke_capability(root.token_id);
  EXPECT_EQ(reason("pid:1", "a.x"), "no capability");
  EXPECT_EQ(reason("pid:3", "b.x"), "default");
}

// Many tokens of one subject: the one that covers is found wherever it
// stands among them, and only while it is valid.
TEST(AuthorizeTool, TheCoveringTokenIsFoundAmongManyOfItsSubject) {
  // The covering token stands first, in the middle and last, so a search that stops too early or
  // skips an end would fail.
  for (const int covering : {0, 499, 999}) {
    Fixture f;
    std::string covering_id;
    for (int i = 0; i < 1000; ++i) {
      // With covering at 499, token 499 is "run.*" on "ehr:*" and the others are "tool0.*",
      // "tool1.*" and so on, on any resource. Only token 499 matches "run.x" on "ehr:7".
      const bool covers = i == covering;
      const CapabilityToken t = f.engine.issue_capability(
          "root", "pid:000001", {covers ? "run.*" : "tool" + std::to_string(i) + ".*"},
          {covers ? "ehr:*" : "*"}, 1);
      if (covers) covering_id = t.token_id;
    }
    EXPECT_EQ(f.decide("run.x"), "default") << covering;
    EXPECT_EQ(f.decide("walk.x"), "no capability") << covering;
    // The other 999 tokens stay valid but none matches the action, so the answer must turn into a
    // denial.
    f.engine.revoke_capability(covering_id);
    EXPECT_EQ(f.decide("run.x"), "no capability") << covering;
  }
}

// A token with several action patterns that match the call covers it when
// any of its resource patterns matches, wherever that pattern stands; the
// tokens of the subject are tried in turn whatever their patterns repeat.
TEST(AuthorizeTool, ATokenWhoseActionsMatchManyTimesIsJudgedByItsResources) {
  using Texts = std::vector<std::string>;
  struct Token {
    Texts actions;
    Texts resources;
    // Tokens are listed without this member in most cases and then count as valid; a third value
    // of true has the token revoked after it is issued.
    bool revoked = false;
  };
  struct Case {
    const char* what;
    std::vector<Token> tokens;
    const char* reason;  // for the action "run.x" on "ehr:7"
  };
  // All five patterns match "run.x", so the token is a candidate several times over and its
  // resources decide.
  const Texts matching = {"*", "run.*", "run.x", "*", "run.x"};
  const Case cases[] = {
      {"its last resource covers", {{matching, {"a", "b", "ehr:*"}}}, "default"},
      {"no resource covers", {{matching, {"a", "ehr:8", "b"}}}, "no capability"},
      {"no resources", {{matching, {}}}, "no capability"},
      {"a later token covers", {{matching, {"a"}}, {{"x", "run.x", "run.x"}, {"ehr:7"}}},
       "default"},
      {"an earlier token covers", {{{"run.*"}, {"*"}}, {matching, {"a"}}}, "default"},
      {"the covering token is revoked", {{matching, {"a"}}, {matching, {"*"}, true}},
       "no capability"},
      {"a revoked token beside one that covers", {{matching, {"*"}, true}, {matching, {"*ehr:7"}}},
       "default"},
      {"no action matches", {{{"run", "run.y", "*.y"}, {"*"}}}, "no capability"},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const Token& t : c.tokens) {
      const CapabilityToken issued =
          f.engine.issue_capability("root", "pid:000001", t.actions, t.resources, 1);
      // Revoking here, before the next token is issued, keeps the tokens in the order in which the
      // case lists them.
      if (t.revoked) f.engine.revoke_capability(issued.token_id);
    }
    EXPECT_EQ(f.decide("run.x"), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace qel
