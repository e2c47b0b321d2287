/*
 * Checks the helpers that work on a kernel reference instead of the handle: finding or making an
 * agent's pid, reading and writing packets, granting access and running the integrity check. The
 * helpers turn kernel outcomes into plain strings, optionals or a small report, so the tests
 * compare those and then look at the agents and the audit log behind them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/agent_registration.h"
#include "engine/facade/direct_access.h"
#include "facade_fixture.h"

namespace qel {
namespace {

using DirectAccessTest = FacadeFixture;

// Must parse as a valid identifier that no packet has, so that a read gets past parsing and fails
// at the lookup.
constexpr const char* kUnknownCid = "bafyreigdmqpykrgxyaxtlafqpqhzrb7qy2rh75nldvfd4tucqmqqme5yje";

TEST_F(DirectAccessTest, EnsureAgentPidRegistersAndStartsANewAgentEveryTime) {
  struct Case {
    std::optional<std::string> model;
    std::string pid;
  };
  // Same name and namespace both times, yet the second call gets the next pid: an existing agent
  // is not reused.
  const Case cases[] = {{std::nullopt, "pid:000001"}, {"gpt-4o", "pid:000002"}};
  for (const Case& c : cases) {
    FacadeResult<std::string> r = ensure_agent_pid(unlocked(handle), "bot", "ns:bot", c.model);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.pid);
    const AgentControlBlock& a = agent(c.pid);
    EXPECT_EQ(a.agent_name, "bot");
    EXPECT_EQ(a.namespace_, "ns:bot");
    EXPECT_EQ(a.agent_role, "agent");
    EXPECT_EQ(a.framework, "korvane");
    EXPECT_EQ(a.model, c.model);
    EXPECT_EQ(a.phase, AgentPhase::Active);
  }
  auto* kernel = &unlocked(handle);
  // Two agents with a registration and a start each make four entries, in that order per agent.
  ASSERT_EQ(kernel->audit_log().size(), 4u);
  EXPECT_EQ(kernel->audit_log()[0].reason, "Agent 'bot' registration");
  EXPECT_EQ(kernel->audit_log()[1].operation, KernelOperation::AgentStart);
}

TEST_F(DirectAccessTest, TryReadReportsTheKernelsVerdictInItsText) {
  const std::string owner = add_active("a", "ns:a");
  const std::string other = add_active("b", "ns:b");
  // Long enough to show that a read returns the whole text, not a shortened one.
  const std::string long_text(500, 'w');
  const std::string cid = stored(owner, long_text).to_string();

  struct Case {
    std::string pid;
    std::string cid;
    std::string result;
    bool logged;
  };
  // Text that is no identifier is turned away before the kernel is asked, so it leaves no log
  // entry. The other cases reach the kernel and log one entry each, whether they succeed or not.
  const Case cases[] = {
      {owner, "xyz", "error:invalid_cid:xyz", false},
      {owner, "", "error:invalid_cid:", false},
      {owner, cid, long_text, true},
      {other, cid, "DENIED:Agent " + other + " lacks read access to namespace ns:a", true},
      {"pid:000009", cid, "DENIED:Agent pid:000009 not registered", true},
      {owner, kUnknownCid, std::string("FAILED:Packet ") + kUnknownCid + " not found", true},
  };
  for (const Case& c : cases) {
    const std::size_t before = log_size();
    EXPECT_EQ(try_read(unlocked(handle), c.pid, c.cid), c.result);
    EXPECT_EQ(log_size(), before + (c.logged ? 1 : 0)) << c.result;
    if (c.logged) {
      EXPECT_EQ(last_entry().reason, "cross-namespace read attempt");
    }
  }
  // The two DENIED cases only: a missing packet counts as a failure, not a denial.
  EXPECT_EQ(denied_count(unlocked(handle)), 2u);
}

TEST_F(DirectAccessTest, GrantAccessReturnsTheOutcomeNameAndWritePacketTheIdentifier) {
  const std::string owner = add_active("a", "ns:a");
  const std::string other = add_active("b", "ns:b");
  // The outsider tries first, while it has no rights in ns:a, so the refusal cannot be affected by
  // the owner's later grant.
  EXPECT_EQ(grant_access(unlocked(handle), other, "ns:a", other), "Denied");
  EXPECT_EQ(grant_access(unlocked(handle), owner, "ns:a", other), "Success");
  EXPECT_EQ(last_entry().reason, "explicit access grant");

  EXPECT_EQ(write_packet(unlocked(handle), "pid:000009", "c", "u", "pipe"), std::nullopt);
  const std::optional<Cid> cid = write_packet(unlocked(handle), owner, "content", "u", "pipe");
  ASSERT_TRUE(cid.has_value());
  auto* kernel = &unlocked(handle);
  const std::optional<MemPacket> packet = kernel->get_packet(*cid);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->content.packet_type, PacketType::Extraction);
  EXPECT_EQ(packet->pipeline_id, "pipe");
  // The plain text is wrapped as an object under the key "text".
  EXPECT_EQ(packet->content.payload, (JsonValue{{"text", "content"}}));
}

TEST_F(DirectAccessTest, IntegrityCheckOnAFreshKernelRegistersTheSystemAgent) {
  EXPECT_EQ(integrity_check(unlocked(handle)), (IntegrityReport{true, 0}));
  auto* kernel = &unlocked(handle);
  ASSERT_EQ(kernel->agents().size(), 1u);
  // Taking the first agent is enough because the size was just asserted to be 1.
  const AgentControlBlock& system = kernel->agents().begin()->second;
  EXPECT_EQ(system.agent_name, "system");
  EXPECT_EQ(system.namespace_, "ns:system");
  EXPECT_EQ(system.agent_role, "admin");
  EXPECT_EQ(system.phase, AgentPhase::Active);
  EXPECT_EQ(kernel->audit_log().front().reason, "system agent for integrity check");
  EXPECT_EQ(kernel->audit_log().back().operation, KernelOperation::IntegrityCheck);
}

TEST_F(DirectAccessTest, IntegrityCheckRunsAsTheLowestPidThatMayRunIt) {
  struct Case {
    std::vector<AgentPhase> phases;  // of pid:000001, pid:000002, ...
    std::string runs_as;
    std::size_t agents_after;
  };
  // Active and ReadOnly agents may run the check; Suspended, Registered and Terminating ones are
  // passed over. In the last case neither agent qualifies, so a third is registered and the count
  // goes from 2 to 3.
  const Case cases[] = {
      {{AgentPhase::Active, AgentPhase::Active}, "pid:000001", 2},
      {{AgentPhase::Suspended, AgentPhase::Active}, "pid:000002", 2},
      {{AgentPhase::Registered, AgentPhase::ReadOnly}, "pid:000002", 2},
      {{AgentPhase::Suspended, AgentPhase::Terminating}, "pid:000003", 3},
  };
  for (const Case& c : cases) {
    // A new kernel per case starts the pids at pid:000001 again, which the expected values rely
    // on.
    handle = KernelHandle::make(clock);
    // The phase is written straight into the agent, which skips the kernel's operations and so
    // adds no log entries for them.
    for (AgentPhase phase : c.phases) agent(add("x", "ns:x")).phase = phase;
    EXPECT_EQ(integrity_check(unlocked(handle)), (IntegrityReport{true, 0})) << c.runs_as;
    EXPECT_EQ(last_entry().agent_pid, c.runs_as);
    EXPECT_EQ(unlocked(handle).agents().size(), c.agents_after);
  }
}

TEST_F(DirectAccessTest, IntegrityCheckCountsTheFindings) {
  const std::string pid = add_active("a", "ns:a");
  // No sessions with these names were opened, so each gives one finding: three names, a report of
  // 3, and "errors:3" in the log.
  agent(pid).active_sessions = {"ghost-1", "ghost-2", "ghost-3"};
  EXPECT_EQ(integrity_check(unlocked(handle)), (IntegrityReport{false, 3}));
  EXPECT_EQ(last_entry().target, "errors:3");
}

}  // namespace
}  // namespace qel
