/*
 * Runs port syscalls through the kernel and compares the outcome, the returned value, the audit
 * record and the port table they leave behind. Tests activate agents, create ports through the
 * fixture helpers and pass the port ids on to bind, send, receive, close or delegate. Expiry
 * follows the fixture's clock, which tests set by hand, so nothing waits in real time. GoogleTest
 * builds a new fixture for each test, so ids start again at port:000001.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class PortTest : public KernelFixture {
 protected:
  // Defaults give a port with no expiry, a delegation depth of 3 and all actions allowed. A failed
  // creation is recorded without stopping the test, and the empty id returned then makes the calls
  // that follow fail too.
  std::string create(const std::string& pid, std::optional<int64_t> ttl = std::nullopt,
                     uint8_t depth = 3, std::vector<std::string> actions = {"*"}) {
    const SyscallResult r =
        call(pid, Op::PortCreate,
             payload::PortCreate{PortType::EventStream, PortDirection::Bidirectional,
                                 {PacketType::Input}, std::move(actions), depth, ttl});
    EXPECT_EQ(r.outcome, AuditOutcome::Success);
    return r.value.as_session_id() ? *r.value.as_session_id() : std::string();
  }
  SyscallResult bind(const std::string& pid, const std::string& port,
                     const std::string& target) {
    return call(pid, Op::PortBind, payload::PortBind{port, target});
  }
  SyscallResult send(const std::string& pid, const std::string& port,
                     const std::string& id = "m") {
    return call(pid, Op::PortSend, payload::PortSend{port, port_message(id)});
  }
  SyscallResult receive(const std::string& pid, const std::string& port) {
    return call(pid, Op::PortReceive, payload::PortReceive{port});
  }
  // Leaving actions empty asks for the source port's own list, not for a port without actions.
  SyscallResult delegate(const std::string& pid, const std::string& port,
                         const std::string& target, std::vector<std::string> actions = {}) {
    return call(pid, Op::PortDelegate,
                payload::PortDelegate{port, target, std::move(actions)});
  }
};

TEST_F(PortTest, IdsComeFromOneCounter) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string b = add_active("beta", "ns:beta");
  clock->wall = 500;
  // Created at 500 with a ttl of 100, so the stored expiry is the absolute time 600.
  EXPECT_EQ(create(a, 100), "port:000001");
  const SyscallResult d = delegate(b, "port:000001", b);
  // A delegation makes a new port and takes its id from the same counter as creation, which is why
  // the next created port is number 3.
  EXPECT_EQ(d.value, SyscallValue::session_id("port:000002"));
  // The audit target reads source port, arrow, receiving agent, then the new port's id.
  EXPECT_EQ(d.audit.target, "port:000001\u2192" + b + ":port:000002");
  EXPECT_EQ(d.audit.agent_pid, b);
  EXPECT_EQ(create(a), "port:000003");

  const Port& p = kernel.ports().at("port:000001");
  EXPECT_EQ(p.owner_pid, a);
  EXPECT_EQ(p.expires_at, 600);
  EXPECT_TRUE(p.buffered);
  EXPECT_EQ(p.max_buffer_size, 256u);
  // Delegating also binds the receiving agent to the source port.
  EXPECT_EQ(p.bound_pids, std::vector<std::string>{b});
  const Port& q = kernel.ports().at("port:000002");
  EXPECT_EQ(q.owner_pid, b);
  // The delegated port keeps the source's expiry time instead of starting a new ttl, and its depth
  // is one less, 3 to 2. Its own bound list starts empty.
  EXPECT_EQ(q.expires_at, 600);
  EXPECT_EQ(q.max_delegation_depth, 2);
  EXPECT_EQ(q.port_type, PortType::EventStream);
  EXPECT_TRUE(q.bound_pids.empty());
  EXPECT_FALSE(kernel.ports().at("port:000003").expires_at.has_value());
}

TEST_F(PortTest, ExpiredPortIsClosedThoughRefused) {
  const std::string a = add_active("alpha", "ns:alpha");
  clock->wall = 1000;
  // A ttl of 0 is a real limit and not "no expiry": the port expires at 1000, and the clock then
  // moves one past that.
  const std::string p = create(a, 0);
  clock->wall = 1001;
  SyscallResult r = send(a, p);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.error, "Port port:000001 has expired");
  EXPECT_EQ(r.value, SyscallValue::error("Port expired"));
  // The refused send is what marks the port closed. The next send therefore meets the closed
  // check, which comes before the expiry check, and fails with a different outcome and message.
  EXPECT_TRUE(kernel.ports().at(p).closed);
  r = send(a, p);
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.value, SyscallValue::error("Port is closed"));
  // Receiving tests expiry, not the closed mark.
  r = receive(a, p);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.value, SyscallValue::error("Port expired"));

  // A huge ttl saturates instead of wrapping into the past.
  const std::string far = create(a, INT64_MAX);
  // At time 1001 the plain sum would overflow int64_t, so the expiry has to stop at the maximum.
  EXPECT_EQ(kernel.ports().at(far).expires_at, INT64_MAX);
  EXPECT_EQ(send(a, far).outcome, AuditOutcome::Success);
}

TEST_F(PortTest, BufferHolds256Messages) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string p = create(a);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(send(a, p, "m" + std::to_string(i)).outcome, AuditOutcome::Success);
  // The buffer already holds m0 to m255, so this message is refused and none of the older ones is
  // pushed out to make room.
  SyscallResult r = send(a, p, "late");
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.error, "Port buffer full");
  EXPECT_EQ(r.value, SyscallValue::error("Buffer full"));

  r = receive(a, p);
  EXPECT_EQ(r.audit.target, p + ":m0");
  // A received message travels as JSON text in the same kind of value that refusals use, so
  // callers must look at the outcome to tell them apart.
  EXPECT_EQ(r.value, SyscallValue::error(to_json(port_message("m0"))));
  EXPECT_EQ(send(a, p, "again").outcome, AuditOutcome::Success);
  // 256 less the one received plus the one sent gives 256 again; the refused message never entered
  // the queue.
  EXPECT_EQ(kernel.port_queues().at(p).size(), 256u);
}

TEST_F(PortTest, ReceiveInOrderThenSkipped) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string p = create(a);
  send(a, p, "x");
  send(a, p, "y");
  EXPECT_EQ(receive(a, p).audit.target, p + ":x");
  EXPECT_EQ(receive(a, p).audit.target, p + ":y");
  const SyscallResult r = receive(a, p);
  // An empty queue is not an error: the call is skipped, carries no value, and its audit target is
  // the bare port id because there is no message to name.
  EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(r.audit.target, p);
  EXPECT_FALSE(r.audit.error.has_value());
}

TEST_F(PortTest, CloseDrainsAndClosedPortStillAnswersReceive) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string p = create(a);
  for (const char* id : {"1", "2", "3"}) send(a, p, id);
  SyscallResult r = call(a, Op::PortClose, payload::PortClose{p});
  // Closing discards the waiting messages and returns how many there were. A second close succeeds
  // and drains 0, so closing can be repeated.
  EXPECT_EQ(r.value, SyscallValue::count(3));
  EXPECT_EQ(r.audit.target, "port:000001:drained:3");
  r = call(a, Op::PortClose, payload::PortClose{p});
  EXPECT_EQ(r.value, SyscallValue::count(0));
  EXPECT_EQ(r.outcome, AuditOutcome::Success);

  r = receive(a, p);
  // Receive does not look at the closed mark. It finds the drained queue and skips, while send,
  // bind and delegate are refused.
  EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
  EXPECT_EQ(send(a, p).value, SyscallValue::error("Port is closed"));
  EXPECT_EQ(bind(a, p, a).value, SyscallValue::error("Port is closed"));
  EXPECT_EQ(delegate(a, p, a).value, SyscallValue::error("Port is closed"));
}

TEST_F(PortTest, RefusalsInTableOrder) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string b = add_active("beta", "ns:beta");
  const std::string c = add_active("gamma", "ns:gamma");
  const std::string p = create(a);
  // Each refusal carries two texts, one in the audit record and one in the returned value. They
  // can differ: the audit text may name the missing port or agent where the value does not.
  struct Case {
    SyscallResult result;
    AuditOutcome outcome;
    std::string audit_error;
    std::string value;
  };
  // The calls run here, in row order, while the array is being built; the loop below only compares
  // stored results. A row that changed the port would therefore affect the rows after it.
  const Case cases[] = {
      {bind(a, "port:999", b), AuditOutcome::Failed, "Port port:999 not found", "Port not found"},
      {send(a, "port:999"), AuditOutcome::Failed, "Port not found", "Port not found"},
      {receive(a, "port:999"), AuditOutcome::Failed, "Port not found", "Port not found"},
      {call(a, Op::PortClose, payload::PortClose{"port:999"}), AuditOutcome::Failed,
       "Port not found", "Port not found"},
      {delegate(a, "port:999", b), AuditOutcome::Failed, "Port not found", "Port not found"},
      {bind(b, p, c), AuditOutcome::Denied, "Not port owner", "Not port owner"},
      {bind(a, p, "pid:999999"), AuditOutcome::Failed, "Target agent pid:999999 not found",
       "Target agent not found"},
      {send(b, p), AuditOutcome::Denied, "Not authorized on port", "Not authorized"},
      {receive(b, p), AuditOutcome::Denied, "Not authorized on port", "Not authorized"},
      {call(b, Op::PortClose, payload::PortClose{p}), AuditOutcome::Denied,
       "Not port owner", "Not port owner"},
      {delegate(a, p, "pid:999999"), AuditOutcome::Failed,
       "Delegate target pid:999999 not found", "Delegate target not found"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.result.outcome, k.outcome) << k.audit_error;
    EXPECT_EQ(k.result.audit.error, k.audit_error);
    EXPECT_EQ(k.result.value, SyscallValue::error(k.value));
  }
  // No refusal may create a port or use up an id: one creation leaves one port and the counter at
  // 2.
  EXPECT_EQ(kernel.ports().size(), 1u);
  EXPECT_EQ(kernel.next_port_id(), 2u);

  // Binding makes a member; binding twice keeps one entry.
  SyscallResult r = bind(a, p, b);
  EXPECT_EQ(r.audit.target, p + "\u2192" + b);
  EXPECT_EQ(r.value, SyscallValue::boolean(true));
  bind(a, p, b);
  EXPECT_EQ(kernel.ports().at(p).bound_pids, std::vector<std::string>{b});
  // A bound agent may send and receive, but binding others stays with the owner. This message also
  // gives the receive below something to return; an empty queue would be skipped.
  EXPECT_EQ(send(b, p, "from-b").audit.target, p + ":from-b");
  EXPECT_EQ(receive(b, p).outcome, AuditOutcome::Success);
  EXPECT_EQ(bind(b, p, c).value, SyscallValue::error("Not port owner"));
}

TEST_F(PortTest, DelegationDepthAndActions) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string b = add_active("beta", "ns:beta");
  const std::string c = add_active("gamma", "ns:gamma");
  const std::string p = create(a, std::nullopt, 2, {"*"});
  SyscallResult r = delegate(a, p, b, {"read", "write"});
  // Fatal, because the lines below dereference the returned port id.
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(kernel.ports().at(*r.value.as_session_id()).allowed_actions,
            (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(kernel.ports().at(*r.value.as_session_id()).max_delegation_depth, 1);
  ASSERT_EQ(delegate(a, p, c).outcome, AuditOutcome::Success);
  // With a depth of 2, two delegations made straight from this port succeed and the third is
  // denied, so the limit covers repeated delegations from one port and not just the length of a
  // chain.
  r = delegate(a, p, a);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.error, "Max delegation depth reached");
  EXPECT_EQ(r.value, SyscallValue::error("Max delegation depth"));

  // A depth of 0 rules out even the first delegation.
  const std::string zero = create(a, std::nullopt, 0);
  EXPECT_EQ(delegate(a, zero, b).outcome, AuditOutcome::Denied);

  const std::string prefixed = create(a, std::nullopt, 3, {"mem.*"});
  // Requested actions are filtered by the source's pattern, not refused as a whole. "mem.*" drops
  // "tool.run", keeps "mem." although nothing follows the dot, and leaves order and duplicates
  // alone.
  r = delegate(c, prefixed, b, {"mem.read", "tool.run", "mem.", "mem.read"});
  EXPECT_EQ(kernel.ports().at(*r.value.as_session_id()).allowed_actions,
            (std::vector<std::string>{"mem.read", "mem.", "mem.read"}));
  // With no actions requested, the pattern itself is handed on unchanged.
  r = delegate(c, prefixed, c);
  EXPECT_EQ(kernel.ports().at(*r.value.as_session_id()).allowed_actions,
            std::vector<std::string>{"mem.*"});
}

}  // namespace
}  // namespace qel
