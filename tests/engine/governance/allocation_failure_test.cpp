// Every governance change with one allocation made during it failing: the
// first, the second and so on until the change succeeds. A failed change
// throws std::bad_alloc and leaves the engine as it was (every decision,
// token, budget and record reads the same), and usable.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

using Texts = std::vector<std::string>;

// A text long enough to be held on the heap.
std::string long_text(const std::string& stem) { return stem + "-long-enough-for-the-heap"; }

// The text joins the effect, the reason and the matched rule. A decision without a matched rule
// shows "-", so a rule that appears or vanishes changes the text.
std::string describe(const PolicyDecision& d) {
  return d.effect + "/" + d.reason + "/" + d.matched_rule.value_or("-") + "\n";
}

// What the engine shows: the decisions and authorizations of a few calls,
// the tokens with their validity, budgets and records.
std::string describe(AapiEngine& engine) {
  std::string out = std::to_string(engine.policy_count()) + " policies\n";
  // "read" and the long "act" text are the actions of the root token, the HIPAA preset denies
  // "ehr.delete" on ehr resources, and "x" is granted only by changes below. A half-issued token
  // for a present holder would therefore alter a decision here.
  for (const char* action : {"read", "ehr.delete", "act-long-enough-for-the-heap", "x"}) {
    out += describe(engine.evaluate_policy(action, "ehr:1", std::string_view("doctor")));
    for (const char* subject : {"s1", "s2", "s3"})
      out += describe(engine.authorize_tool(subject, action, "r", std::nullopt));
  }
  // The stored flag and the verification are both shown because they can differ: a token delegated
  // from a revoked one fails verification while its own flag stays false.
  for (const CapabilityToken& t : engine.capabilities()) {
    out += t.token_id + " " + t.subject + " " + std::to_string(t.revoked) + " " +
           std::to_string(engine.verify_capability(t.token_id).value_or(false)) + "\n";
  }
  // The second pair has no budget until the create_budget change runs, so a budget left behind by
  // a failed change would read 2 instead of the no-budget value.
  out += std::to_string(engine.check_budget("s1", "calls")) + " " +
         std::to_string(engine.check_budget(long_text("agent"), "r")) + "\n";
  for (const ActionRecord& r : engine.list_actions(std::nullopt)) out += r.record_id + "\n";
  for (const InteractionRecord& r : engine.list_interactions(std::nullopt)) out += r.id + "\n";
  return out;
}

// An engine with something of each kind, and three tokens in a chain.
struct Prepared {
  // The clock must be declared before the engine: members are initialized in declaration order,
  // and the engine's initializer reads this pointer.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AapiEngine engine{clock};
  std::string root;
  std::string child;

  Prepared() {
    engine.add_hipaa_policy();
    engine.add_policy(long_text("p"), "P",
                      {AapiPolicyRule{"act*", {"doctor"}, std::string("r*"), 5,
                                      PolicyEffect::Deny}});
    root = engine.issue_capability("i", "s1", {"read", long_text("act")}, {"*"}, 24).token_id;
    // The chain runs s1, s2, s3. The second token keeps both actions of the root, while the third
    // loses "read" and keeps the long one.
    child = engine.delegate_capability(root, "s2", {}).value().token_id;
    engine.delegate_capability(child, "s3", {"read"});
    engine.create_budget("s1", "calls", 3);
    engine.record_action("i", "a", "t", "s1", "ok", {"e"}, 0.5, {"r"});
    engine.log_interaction("s1", "llm", "t", "op", "ok", 5, 10, 0.5);
  }
};

// Each change is repeated on a new engine with a later allocation failing each time. A change that
// makes three allocations fails in rounds 0, 1 and 2 and succeeds in round 3, which ends its loop.
TEST(GovernanceAllocationFailure, AFailedChangeLeavesTheEngineAsItWasAndUsable) {
  const std::vector<std::pair<const char*, std::function<void(Prepared&)>>> changes = {
      {"add_policy",
       [](Prepared& p) {
         p.engine.add_policy(long_text("q"), long_text("Q"),
                             {AapiPolicyRule{"x", {long_text("role"), "doctor"},
                                             std::string(long_text("res")), 1,
                                             PolicyEffect::Allow},
                              AapiPolicyRule{"*.delete", {}, std::nullopt, 9,
                                             PolicyEffect::RequireApproval}});
       }},
      {"add_hipaa_policy", [](Prepared& p) { p.engine.add_hipaa_policy(); }},
      {"remove_policy", [](Prepared& p) { p.engine.remove_policy("hipaa"); }},
      {"issue_capability to a new subject",
       [](Prepared& p) {
         // The long texts matter: a short std::string may live inside the object itself, and then
         // copying it makes no allocation that could fail.
         p.engine.issue_capability("i", long_text("s4"), {long_text("act"), "x"},
                                   {long_text("res"), "*"}, 1);
       }},
      {"issue_capability to a holder",
       [](Prepared& p) { p.engine.issue_capability("i", "s1", {"x"}, {"*"}, 1); }},
      {"delegate_capability",
       [](Prepared& p) { ASSERT_TRUE(p.engine.delegate_capability(p.child, "s1", {})); }},
      {"delegate_capability with removals",
       [](Prepared& p) {
         // One removal names an action the root has and the other names none, so the delegation
         // succeeds and the new token keeps just the long "act" action.
         ASSERT_TRUE(p.engine.delegate_capability(p.root, "s1", {"read", long_text("x")}));
       }},
      {"revoke_capability", [](Prepared& p) { p.engine.revoke_capability(p.root); }},
      {"create_budget",
       [](Prepared& p) { p.engine.create_budget(long_text("agent"), "r", 2); }},
      {"consume_budget", [](Prepared& p) { p.engine.consume_budget("s1", "calls", 3); }},
      {"record_action",
       [](Prepared& p) {
         p.engine.record_action(long_text("i"), "a", "t", "s2", "ok", {long_text("e")},
                                std::nullopt, {});
       }},
      {"log_interaction",
       [](Prepared& p) {
         p.engine.log_interaction("s2", long_text("llm"), "t", "op", "ok", 1, std::nullopt, 1.0);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    bool changed = false;
    for (long failing = 0; !changed; ++failing) {
      // The bound ends the loop for a change that throws std::bad_alloc however late the failing
      // allocation comes.
      ASSERT_LT(failing, 1000) << "the change never succeeded";
      // The engine is built anew in every round and before the failure scope begins, so its own
      // allocations are not counted and no round inherits the state of an earlier one.
      Prepared p;
      const std::string before = describe(p.engine);
      try {
        // The scope lives inside the try block, so unwinding destroys it before the handler runs.
        // The handler allocates as well, when it describes the engine and changes it again.
        AllocationFailureScope failure(failing);
        change(p);
        // Reached only when the change returns without throwing; after a std::bad_alloc the flag
        // stays false and the next round fails a later allocation.
        changed = true;
      } catch (const std::bad_alloc&) {
        // The comparison comes before the two changes below, which would alter the description
        // themselves.
        ASSERT_EQ(describe(p.engine), before) << "after failing allocation " << failing;
        p.engine.issue_capability("i", "s5", {"y"}, {"*"}, 1);  // still usable
        p.engine.add_policy("later", "L", {AapiPolicyRule{"y", {}, std::nullopt, 0,
                                                          PolicyEffect::Deny}});
        // The new token covers "y", so the call passes on to the policies, where the rule just
        // added denies it.
        EXPECT_EQ(p.engine.authorize_tool("s5", "y", "r", std::nullopt).effect, "deny");
      }
    }
  }
}

}  // namespace
}  // namespace qel::testing
