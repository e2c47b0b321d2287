/*
 * Tests three kernel services: DID identities with published agent cards, MCP bridges with their
 * tools, and A2A message channels. Each test sends operations as one or two active agents and
 * compares the result, the audit entry and the kernel's own table. An unknown identifier gives
 * Failed, with the same text in the audit error and the value, while a bridge or channel that
 * exists but is no longer in use gives Denied. The bridge and channel tests end by searching the
 * audit log, whose targets must not carry arguments or message bodies.
 */
#include <gtest/gtest.h>

#include <string>

#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// The key "ab" and the time 5 are fixed because they come back as public_key_hex and created_at in
// the JSON text compared below.
DidVerificationMethod identity(std::string did, bool revoked = false) {
  return DidVerificationMethod{std::move(did), "Ed25519", "ab", {}, 5, revoked};
}

// Fields not set here keep their defaults, so a second call with the same arguments builds the
// value that a resolve is expected to return.
AgentCard card(std::string did, std::string name) {
  AgentCard c;
  c.did = identity(std::move(did));
  c.name = std::move(name);
  c.version = "1";
  return c;
}

class IdentityTest : public KernelFixture {
 protected:
  SyscallResult resolve(const std::string& pid, const std::string& did) {
    return call(pid, Op::ResolveAgentCard, payload::ResolveAgentCard{did});
  }
};

TEST_F(IdentityTest, DidsRegisterAndRevoke) {
  const std::string a = add_active("alpha", "ns:a");
  SyscallResult r = call(a, Op::RegisterAgentDid, payload::RegisterAgentDid{identity("did:x")});
  EXPECT_EQ(r.audit.target, "did:x");
  // Registering a known DID again replaces its record, here with one whose revoked flag is already
  // set.
  call(a, Op::RegisterAgentDid, payload::RegisterAgentDid{identity("did:x", true)});
  EXPECT_TRUE(kernel.dids().at("did:x").revoked);
  call(a, Op::RegisterAgentDid, payload::RegisterAgentDid{identity("did:x")});
  // Revoking can be repeated: the second round finds the DID already revoked and still succeeds.
  for (int i = 0; i < 2; ++i) {
    r = call(a, Op::RevokeAgentDid, payload::RevokeAgentDid{"did:x"});
    EXPECT_EQ(r.outcome, AuditOutcome::Success);
    EXPECT_TRUE(kernel.dids().at("did:x").revoked);
  }
  r = call(a, Op::RevokeAgentDid, payload::RevokeAgentDid{"did:none"});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, "did:none");
  EXPECT_EQ(r.audit.error, "DID not found: did:none");
  EXPECT_EQ(r.value, SyscallValue::error("DID not found: did:none"));
}

TEST_F(IdentityTest, CardsResolveToTheLatestPublisher) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  SyscallResult r = call(a, Op::PublishAgentCard, payload::PublishAgentCard{card("did:x", "one")});
  EXPECT_EQ(r.audit.target, "did:x");
  r = resolve(b, "did:x");
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "did:x");
  // The card comes back as JSON text in the error variant although the call succeeded, so callers
  // must look at the outcome first.
  EXPECT_EQ(r.value, SyscallValue::error(to_json(card("did:x", "one"))));
  // The adjacent literals join into one string. The text is compared as a whole, so the order of
  // fields and the lack of spaces count too.
  EXPECT_EQ(*r.value.as_error(),
            R"({"did":{"did":"did:x","method":"Ed25519","public_key_hex":"ab",)"
            R"("created_at":5,"revoked":false},"name":"one","version":"1",)"
            R"("capabilities":[],"services":[],"updated_at":0})");

  // Revocation in the table does not hide the card.
  call(a, Op::RegisterAgentDid, payload::RegisterAgentDid{identity("did:x", true)});
  EXPECT_EQ(resolve(b, "did:x").outcome, AuditOutcome::Success);

  call(b, Op::PublishAgentCard, payload::PublishAgentCard{card("did:x", "two")});
  // Cards are kept per publishing agent and not per DID. Both agents now carry did:x, and the
  // resolve below picks the card published last.
  EXPECT_EQ(kernel.agent_cards().size(), 2u);
  EXPECT_EQ(resolve(a, "did:x").value, SyscallValue::error(to_json(card("did:x", "two"))));
  // b moves to another DID: the DID falls back to a's card.
  call(b, Op::PublishAgentCard, payload::PublishAgentCard{card("did:y", "three")});
  EXPECT_EQ(resolve(a, "did:x").value, SyscallValue::error(to_json(card("did:x", "one"))));
  EXPECT_EQ(resolve(a, "did:y").value, SyscallValue::error(to_json(card("did:y", "three"))));
  // a republishes under another DID: nobody carries did:x any more.
  call(a, Op::PublishAgentCard, payload::PublishAgentCard{card("did:z", "four")});
  // No card carries did:x now. DID:Y fails because the lookup is case-sensitive: b still publishes
  // did:y.
  for (const char* did : {"did:x", "DID:Y"}) {
    r = resolve(a, did);
    EXPECT_EQ(r.outcome, AuditOutcome::Failed);
    EXPECT_EQ(r.audit.target, did);
    EXPECT_EQ(r.audit.error, std::string("Agent Card not found for DID: ") + did);
    EXPECT_EQ(r.value, SyscallValue::error(*r.audit.error));
  }
  // Its only publisher republishing under the same DID replaces its card.
  call(a, Op::PublishAgentCard, payload::PublishAgentCard{card("did:z", "five")});
  EXPECT_EQ(resolve(b, "did:z").value, SyscallValue::error(to_json(card("did:z", "five"))));
}

class BridgeTest : public KernelFixture {};

TEST_F(BridgeTest, RegisterInvokeDeregister) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  // The owner pid and the time -1 given here do not survive registration. The kernel puts in the
  // calling agent's pid and the wall clock, 777.
  McpBridge bridge{"br", "files", "pid:999999", {McpToolSpec{"read", "", {}, "", ""}}, -1, true};
  clock->wall = 777;
  SyscallResult r = call(b, Op::McpRegisterBridge, payload::McpRegisterBridge{bridge});
  EXPECT_EQ(r.audit.target, "br");
  EXPECT_EQ(kernel.mcp_bridges().at("br").owner_pid, b);
  EXPECT_EQ(kernel.mcp_bridges().at("br").registered_at, 777);

  // Invokes as a although b registered the bridge, so this covers use by an agent that is not the
  // owner.
  const auto invoke = [&](const std::string& id, const std::string& tool, JsonValue args) {
    return call(a, Op::McpInvokeTool, payload::McpInvokeTool{id, tool, std::move(args)});
  };
  r = invoke("br", "read", nullptr);
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "br:read");
  // The arguments come back as content: null here, and the path object in the next call.
  EXPECT_EQ(r.value, SyscallValue::error(
                         R"({"tool_name":"read","content":null,"success":true,"duration_ms":0})"));
  clock->advance_mono(std::chrono::microseconds(2500));  // counted from the dispatch start
  // The 2500 microseconds passed before this dispatch began, so duration_ms is still 0.
  r = invoke("br", "read", JsonValue{{"path", "/x"}});
  EXPECT_EQ(r.value, SyscallValue::error(
                         R"({"tool_name":"read","content":{"path":"/x"},"success":true,"duration_ms":0})"));

  struct Case {
    std::string bridge;
    std::string tool;
    AuditOutcome outcome;
    std::string text;
  };
  // Tool names are matched by case, so "Read" does not find "read". On these failures the target
  // names the bridge alone; a success adds the tool, as in br:read.
  const Case refusals[] = {
      {"nope", "read", AuditOutcome::Failed, "MCP bridge not found: nope"},
      {"br", "Read", AuditOutcome::Failed, "Tool Read not found on bridge br"},
  };
  for (const Case& c : refusals) {
    r = invoke(c.bridge, c.tool, nullptr);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.audit.target, c.bridge);
    EXPECT_EQ(r.audit.error, c.text);
    EXPECT_EQ(r.value, SyscallValue::error(c.text));
  }

  // Deregistering marks the bridge inactive but keeps its entry. That is why the second round
  // succeeds too, and why the next invoke is Denied as inactive and not Failed as not found.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(a, Op::McpDeregisterBridge, payload::McpDeregisterBridge{"br"}).outcome,
              AuditOutcome::Success);
  r = invoke("br", "read", nullptr);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.value, SyscallValue::error("MCP bridge br is inactive"));
  r = call(a, Op::McpDeregisterBridge, payload::McpDeregisterBridge{"nope"});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.value, SyscallValue::error("MCP bridge not found: nope"));

  // Registering the same id again replaces the inactive entry, and its tool can be invoked once
  // more.
  call(a, Op::McpRegisterBridge, payload::McpRegisterBridge{bridge});
  EXPECT_EQ(invoke("br", "read", nullptr).outcome, AuditOutcome::Success);
  // Audit entries name identifiers, never arguments.
  for (const KernelAuditEntry& e : kernel.audit_log())
    EXPECT_EQ(e.target.value_or("").find("/x"), std::string::npos);
}

class ChannelTest : public KernelFixture {
 protected:
  SyscallResult send(const std::string& pid, const std::string& channel,
                     const std::string& id) {
    // The body holds a word that the end of the lifecycle test searches for in the audit targets.
    A2aMessage m;
    m.message_id = id;
    m.parts = {A2aMessagePart{"text", "secret body"}};
    return call(pid, Op::A2ASendMessage, payload::A2ASendMessage{channel, m});
  }
  SyscallResult state(const std::string& pid, const std::string& channel, A2aTaskState s) {
    return call(pid, Op::A2AUpdateTaskState, payload::A2AUpdateTaskState{channel, s});
  }
};

TEST_F(ChannelTest, Lifecycle) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  SyscallResult r = call(a, Op::A2AOpenChannel, payload::A2AOpenChannel{"ch", "peer", "t1"});
  EXPECT_EQ(r.audit.target, "ch:task=t1");
  EXPECT_EQ(kernel.a2a_channels().at("ch").initiator_pid, a);
  // The sender is b, which did not open the channel. After this message the task is in the working
  // state.
  r = send(b, "ch", "m1");
  EXPECT_EQ(r.audit.target, "ch:msg=m1");
  EXPECT_EQ(kernel.a2a_channels().at("ch").task_state, A2aTaskState::Working);

  r = state(a, "ch", A2aTaskState::InputRequired);
  EXPECT_EQ(r.audit.target, "ch:state=input_required");
  // A message does not take the task out of InputRequired; it is only added to the list. Leaving
  // that state needs a state update.
  send(a, "ch", "m2");
  EXPECT_EQ(kernel.a2a_channels().at("ch").task_state, A2aTaskState::InputRequired);
  EXPECT_EQ(kernel.a2a_channels().at("ch").messages.size(), 2u);

  // Completed also closes the channel, so the next send is Denied.
  state(a, "ch", A2aTaskState::Completed);
  r = send(a, "ch", "m3");
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.target, "ch");
  EXPECT_EQ(r.value, SyscallValue::error("A2A channel ch is closed"));
  // A closed channel still accepts a state update, but going back to Working does not open it
  // again. Closing it once more succeeds as well.
  EXPECT_EQ(state(a, "ch", A2aTaskState::Working).outcome, AuditOutcome::Success);
  EXPECT_FALSE(kernel.a2a_channels().at("ch").open);
  EXPECT_EQ(call(a, Op::A2ACloseChannel, payload::A2ACloseChannel{"ch"}).outcome,
            AuditOutcome::Success);

  // A closed channel keeps its id, so opening ch again is Denied and the first task, t1, stays in
  // place.
  r = call(b, Op::A2AOpenChannel, payload::A2AOpenChannel{"ch", "p", "t2"});
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.value, SyscallValue::error("A2A channel already exists: ch"));
  EXPECT_EQ(kernel.a2a_channels().at("ch").task_id, "t1");

  // Sending, updating and closing all need a channel that exists, and all three must report an
  // unknown one in the same way.
  const SyscallResult missing[] = {
      send(a, "nope", "m"), state(a, "nope", A2aTaskState::Failed),
      call(a, Op::A2ACloseChannel, payload::A2ACloseChannel{"nope"})};
  for (const SyscallResult& m : missing) {
    EXPECT_EQ(m.outcome, AuditOutcome::Failed);
    EXPECT_EQ(m.audit.target, "nope");
    EXPECT_EQ(m.audit.error, "A2A channel not found: nope");
    EXPECT_EQ(m.value, SyscallValue::error("A2A channel not found: nope"));
  }
  // Targets name the channel with a message, task or state. An entry without a target counts as
  // empty text here.
  for (const KernelAuditEntry& e : kernel.audit_log())
    EXPECT_EQ(e.target.value_or("").find("secret"), std::string::npos);
}

TEST_F(ChannelTest, AChannelHoldsAtMost1024Messages) {
  const std::string a = add_active("alpha", "ns:a");
  call(a, Op::A2AOpenChannel, payload::A2AOpenChannel{"ch", "peer", "t"});
  // ASSERT stops at the first refused send, so a lower limit shows up at its own message and not
  // as a wrong count at the end.
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(send(a, "ch", std::to_string(i)).outcome, AuditOutcome::Success);
  // 1024 messages fill the channel. One more is Failed, where a closed channel gives Denied, and
  // it is not stored.
  const SyscallResult r = send(a, "ch", "1025th");
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, "ch");
  EXPECT_EQ(r.audit.error, "A2A channel ch is full");
  EXPECT_EQ(r.value, SyscallValue::error("A2A channel ch is full"));
  EXPECT_EQ(kernel.a2a_channels().at("ch").messages.size(), 1024u);
}

}  // namespace
}  // namespace qel
