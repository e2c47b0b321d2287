/*
 * Sends a payload of the wrong type to 32 operations and checks that those which read a payload
 * refuse it and leave the kernel's state alone. A table pairs each operation with the audit error
 * it must give, or null where no payload is read. One active agent makes the calls, all on the
 * same kernel, and its record and context are compared with copies taken beforehand. A change left
 * behind by any single call therefore shows in the checks after the loop.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class ServicePayloadTest : public KernelFixture {};

TEST_F(ServicePayloadTest, ForeignPayloadsFailWithoutTargetAndChangeNothing) {
  const std::string a = add_active("alpha", "ns:alpha");
  struct Case {
    Op op;
    const char* audit_error;  // null: the operation reads no payload
  };
  // Only the two snapshot operations name themselves in the audit error.
  const Case cases[] = {
      {Op::ContextSnapshot, "Invalid payload for ContextSnapshot"},
      {Op::ContextRestore, "Invalid payload for ContextRestore"},
      {Op::PortCreate, "Invalid payload"},
      {Op::PortBind, "Invalid payload"},
      {Op::PortSend, "Invalid payload"},
      {Op::PortReceive, "Invalid payload"},
      {Op::PortClose, "Invalid payload"},
      {Op::PortDelegate, "Invalid payload"},
      {Op::ToolDispatch, "Invalid payload"},
      {Op::SendSignal, "Invalid payload"},
      {Op::RegisterSignalHandler, "Invalid payload"},
      {Op::SetTokenBudget, "Invalid payload"},
      {Op::RecordTokenUsage, "Invalid payload"},
      {Op::RegisterCgroup, "Invalid payload"},
      {Op::RecordComputeUsage, "Invalid payload"},
      {Op::LlmSchedule, "Invalid payload"},
      {Op::LlmDequeue, nullptr},
      {Op::LlmSchedulerConfig, "Invalid payload"},
      {Op::RegisterAgentDid, "Invalid payload"},
      {Op::RevokeAgentDid, "Invalid payload"},
      {Op::PublishAgentCard, "Invalid payload"},
      {Op::ResolveAgentCard, "Invalid payload"},
      {Op::McpRegisterBridge, "Invalid payload"},
      {Op::McpInvokeTool, "Invalid payload"},
      {Op::McpDeregisterBridge, "Invalid payload"},
      {Op::A2AOpenChannel, "Invalid payload"},
      {Op::A2ASendMessage, "Invalid payload"},
      {Op::A2AUpdateTaskState, "Invalid payload"},
      {Op::A2ACloseChannel, "Invalid payload"},
      {Op::UpdateContext, "Invalid payload"},
      {Op::TrimContextWindow, "Invalid payload"},
      {Op::GetContextPressure, nullptr},
  };
  // Guards against a row being lost: 30 operations with an error and 2 without.
  ASSERT_EQ(std::size(cases), 32u);

  // Copies rather than references, so that the calls below cannot change them.
  const AgentControlBlock before = agent(a);
  const ExecutionContext context_before = kernel.contexts().at(a);
  for (const Case& c : cases) {
    const uint64_t entries = kernel.next_audit_id();
    const SyscallResult r = call(a, c.op, payload::MemRead{Cid()});
    // A refused call is logged as well, with exactly one entry.
    EXPECT_EQ(kernel.next_audit_id(), entries + 1) << snake_name(c.op);
    EXPECT_EQ(r.outcome, r.audit.outcome);
    if (c.audit_error == nullptr) {
      // Any outcome but Failed will do here; the test does not fix which.
      EXPECT_NE(r.outcome, AuditOutcome::Failed) << snake_name(c.op);
      continue;
    }
    EXPECT_EQ(r.outcome, AuditOutcome::Failed) << snake_name(c.op);
    EXPECT_EQ(r.audit.error, c.audit_error) << snake_name(c.op);
    EXPECT_FALSE(r.audit.target.has_value()) << snake_name(c.op);
    // The caller gets the short text even where the audit error names the operation.
    EXPECT_EQ(r.value, SyscallValue::error("Invalid payload")) << snake_name(c.op);
  }
  EXPECT_EQ(agent(a), before);
  EXPECT_EQ(kernel.contexts().at(a), context_before);
  // The first port number is still unused, so the refused PortCreate did not take one.
  EXPECT_EQ(kernel.next_port_id(), 1u);
  EXPECT_TRUE(kernel.ports().empty());
  EXPECT_TRUE(kernel.snapshots().empty());
  EXPECT_EQ(kernel.llm_queue().size(), 0u);
  EXPECT_EQ(kernel.scheduler_policy(), SchedulerPolicy::Cfs);
  EXPECT_TRUE(kernel.dids().empty());
  EXPECT_TRUE(kernel.agent_cards().empty());
  EXPECT_TRUE(kernel.mcp_bridges().empty());
  EXPECT_TRUE(kernel.a2a_channels().empty());
  EXPECT_TRUE(kernel.packets().empty());
}

}  // namespace
}  // namespace qel
