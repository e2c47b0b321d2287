/*
 * Drives suspend, resume and terminate through the engine handle and checks the three places a
 * change shows: the returned error text, the agent's detail view and the newest log entry. A call
 * returns nullopt when it is done and a full sentence when it is refused. The agents and the log
 * come from the shared fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/facade/agent_control.h"
#include "engine/facade/kernel_views.h"
#include "facade_fixture.h"

namespace qel {
namespace {

using AgentControlTest = FacadeFixture;

// The steps share one agent, so each starts in the phase the last one left. Reordering them
// changes which calls are refused.
TEST_F(AgentControlTest, SuspendResumeAndTerminateWalkTheLifecycle) {
  const std::string pid = add_active("a", "ns:a");
  struct Step {
    const char* action;
    std::optional<std::string> error;
    // Status and phase are separate words for the same state: phase Active shows as status
    // running, and Terminating as terminated.
    const char* status;
    const char* phase;
  };
  // A refused step repeats the status and phase before it, which proves that the refusal changed
  // nothing.
  const Step steps[] = {
      {"suspend", std::nullopt, "suspended", "Suspended"},
      {"suspend", "Failed to suspend " + pid +
                      ": Error(\"Operation agent_suspend not allowed in phase suspended\")",
       "suspended", "Suspended"},
      {"resume", std::nullopt, "running", "Active"},
      {"resume", "Failed to resume " + pid +
                     ": Error(\"Operation agent_resume not allowed in phase active\")",
       "running", "Active"},
      {"terminate", std::nullopt, "terminated", "Terminating"},
      {"terminate", std::nullopt, "terminated", "Terminating"},  // Skipped counts as done
      {"resume", "Failed to resume " + pid +
                     ": Error(\"Operation agent_resume not allowed in phase terminating\")",
       "terminated", "Terminating"},
  };
  for (const Step& s : steps) {
    const std::string action = s.action;
    // Stays nullopt if no branch below matches, which looks like success, so a new action needs
    // its own branch.
    std::optional<std::string> error;
    if (action == "suspend") error = engine_suspend_agent(handle, pid, pid);
    if (action == "resume") error = engine_resume_agent(handle, pid);
    if (action == "terminate")
      error = engine_terminate_agent(handle, pid, pid, "terminated by user");
    EXPECT_EQ(error, s.error) << action;
    const std::optional<AgentDetail> detail = engine_agent_detail(handle, pid);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->status, s.status) << action;
    EXPECT_EQ(detail->phase, s.phase) << action;
  }
}

// Suspend and resume make their own reason text, while terminate passes on the caller's words,
// which must reach both the log entry and the agent itself.
TEST_F(AgentControlTest, RequestsCarryTheirReasons) {
  const std::string pid = add_active("a", "ns:a");
  ASSERT_EQ(engine_suspend_agent(handle, pid, pid), std::nullopt);
  EXPECT_EQ(last_entry().reason, "Suspended by " + pid);
  EXPECT_EQ(last_entry().operation, KernelOperation::AgentSuspend);
  ASSERT_EQ(engine_resume_agent(handle, pid), std::nullopt);
  EXPECT_EQ(last_entry().reason, "Resumed");
  ASSERT_EQ(engine_terminate_agent(handle, pid, pid, "done here"), std::nullopt);
  EXPECT_EQ(last_entry().reason, "done here");
  EXPECT_EQ(last_entry().target, pid);
  EXPECT_EQ(agent(pid).termination_reason, "done here");
}

TEST_F(AgentControlTest, UnknownAgentsAreNamedInTheDebugTextOfTheRefusal) {
  struct Case {
    std::optional<std::string> error;
    std::string expected;
  };
  // The calls run while this array is built, in order, on a kernel with no agents, so each is
  // refused at the lookup of the pid.
  const Case cases[] = {
      {engine_suspend_agent(handle, "pid:000009", "pid:000009"),
       "Failed to suspend pid:000009: Error(\"Agent pid:000009 not registered\")"},
      {engine_resume_agent(handle, "pid:000009"),
       "Failed to resume pid:000009: Error(\"Agent pid:000009 not registered\")"},
      {engine_terminate_agent(handle, "pid:000009", "pid:000009", "r"),
       "Failed to terminate pid:000009: Error(\"Agent pid:000009 not registered\")"},
      // A quote in the pid is escaped inside the debug text.
      {engine_resume_agent(handle, "p\"d"),
       "Failed to resume p\"d: Error(\"Agent p\\\"d not registered\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
}

}  // namespace
}  // namespace qel
