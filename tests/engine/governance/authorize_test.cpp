#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AapiEngine engine{clock};

  std::string decide(const char* action, std::optional<std::string_view> role = std::nullopt) {
    const PolicyDecision d = engine.authorize_tool("pid:000001", action, "ehr:7", role);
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
  EXPECT_EQ(f.decide("ehr.delete"), "deny by 'HIPAA Guard'");
}

TEST(AuthorizeTool, ACoveringTokenLeadsToThePoliciesAndAnyOtherTokenDenies) {
  Fixture f;
  f.engine.add_hipaa_policy();
  const CapabilityToken t =
      f.engine.issue_capability("root", "pid:000001", {"ehr.read_*"}, {"*"}, 1);
  EXPECT_EQ(f.decide("ehr.write"), "no capability");
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "allow by 'HIPAA Guard'");
  EXPECT_EQ(f.decide("ehr.read_chart"), "default");
  // The resource must be covered too, token pattern first.
  EXPECT_EQ(f.engine.authorize_tool("pid:000001", "ehr.read_chart", "", std::nullopt).reason,
            "default");
  f.engine.issue_capability("root", "pid:000002", {"ehr.read_*"}, {"billing:*"}, 1);
  EXPECT_EQ(f.engine.authorize_tool("pid:000002", "ehr.read_chart", "ehr:7", std::nullopt).reason,
            "no capability");

  // Expired, then revoked: the agent still holds a token, so it is denied.
  f.clock->wall = t.expires_at + 1;
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "no capability");
  f.clock->wall = t.expires_at;
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "allow by 'HIPAA Guard'");
  f.engine.revoke_capability(t.token_id);
  EXPECT_EQ(f.decide("ehr.read_chart", "nurse"), "no capability");
}

TEST(AuthorizeTool, AnExhaustedCallBudgetDeniesFirstAndIsNeverConsumed) {
  Fixture f;
  f.engine.add_policy("open", "Open", {AapiPolicyRule{"*", {}, std::nullopt, 0,
                                                      PolicyEffect::Allow}});
  f.engine.issue_capability("root", "pid:000001", {"*"}, {"*"}, 1);
  f.engine.create_budget("pid:000001", "tokens", 0.0);  // another resource: no part
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  f.engine.create_budget("pid:000001", "calls", 1.0);
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  EXPECT_EQ(f.decide("ehr.read_chart"), "allow by 'Open'");
  EXPECT_EQ(f.engine.check_budget("pid:000001", "calls"), 1.0);
  ASSERT_TRUE(f.engine.consume_budget("pid:000001", "calls", 1.0));
  EXPECT_EQ(f.decide("ehr.read_chart"), "budget exhausted");
  f.engine.create_budget("pid:000001", "calls", 0.0);
  EXPECT_EQ(f.decide("anything"), "budget exhausted");
  EXPECT_EQ(f.engine.check_budget("pid:000001", "calls"), 0.0);
}

TEST(AuthorizeTool, SelfDelegationDoesNotOutliveRevocation) {
  Fixture f;
  const CapabilityToken t = f.engine.issue_capability("root", "pid:000001", {"*"}, {"*"}, 1);
  ASSERT_TRUE(f.engine.delegate_capability(t.token_id, "pid:000001", {}).has_value());
  EXPECT_EQ(f.decide("ehr.read_chart"), "default");
  f.engine.revoke_capability(t.token_id);
  EXPECT_EQ(f.decide("ehr.read_chart"), "no capability");
}

}  // namespace
}  // namespace qel
