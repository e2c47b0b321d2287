/*
 * Gives each test its own kernel and clock. Requests go through call, which passes them to
 * send_request, so the helpers for agents and packets meet the same admission and auditing as the
 * tests' own calls. add feeds add_active, and write feeds stored. Only agent steps outside this
 * path, handing out the kernel's own record so that a test can set states directly.
 */
#pragma once
// A kernel on a hand-driven clock with short ways to register, start and
// call agents.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "kernel_test_access.h"

namespace qel {

inline void PrintTo(AuditOutcome outcome, std::ostream* out) {
  *out << pascal_name(outcome);
}
inline void PrintTo(MemoryTier tier, std::ostream* out) { *out << pascal_name(tier); }

class KernelFixture : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared after clock because members are initialised in declaration order and the kernel takes
  // the clock in its constructor.
  Kernel kernel{clock};

  SyscallResult call(const std::string& pid, KernelOperation op,
                     SyscallPayload payload = {},
                     std::optional<std::string> reason = std::nullopt) {
    return send_request(kernel, op, std::move(payload), pid, std::move(reason));
  }

  // Registers an agent and returns its pid.
  std::string add(const std::string& name, const std::string& ns) {
    // The caller pid is empty because the agent has none until this call returns.
    SyscallResult r = call("", KernelOperation::AgentRegister,
                           payload::AgentRegister{name, ns, {}, {}, {}});
    EXPECT_EQ(r.outcome, AuditOutcome::Success) << debug_text(r.value);
    // EXPECT lets the helper carry on after a failed registration, so the test then goes on with
    // an empty pid.
    return r.value.as_agent_pid() ? *r.value.as_agent_pid() : std::string();
  }

  // Registers and starts an agent.
  std::string add_active(const std::string& name, const std::string& ns) {
    std::string pid = add(name, ns);
    EXPECT_EQ(call(pid, KernelOperation::AgentStart).outcome,
              AuditOutcome::Success);
    return pid;
  }

  static MemPacket packet(std::string text,
                          std::optional<std::string> ns = std::nullopt,
                          std::optional<std::string> session = std::nullopt) {
    MemPacket p = MemPacket::create(PacketType::Input,
                                    JsonValue{{"text", std::move(text)}}, Cid(),
                                    "subject", "pipeline",
                                    Source{SourceKind::User, "u1"}, 0);
    // Blanked after create, so a packet arrives without an identifier and stored takes it from the
    // result.
    p.index.packet_cid = Cid();
    p.namespace_ = std::move(ns);
    p.session_id = std::move(session);
    return p;
  }

  SyscallResult write(const std::string& pid, MemPacket p) {
    return call(pid, KernelOperation::MemWrite, payload::MemWrite{std::move(p)});
  }

  // Writes and returns the new identifier (fails the test otherwise).
  Cid stored(const std::string& pid, MemPacket p) {
    SyscallResult r = write(pid, std::move(p));
    EXPECT_EQ(r.outcome, AuditOutcome::Success) << debug_text(r.value);
    return r.value.as_cid() ? *r.value.as_cid() : Cid();
  }

  SyscallResult read(const std::string& pid, const Cid& cid) {
    return call(pid, KernelOperation::MemRead, payload::MemRead{cid});
  }

  AgentControlBlock& agent(const std::string& pid) {
    return KernelTestAccess::agent(kernel, pid);
  }

  // Returns a copy, which later calls leave unchanged. The log must hold an entry, since back on
  // an empty one is undefined.
  KernelAuditEntry last_entry() const { return kernel.audit_log().back(); }
};

}  // namespace qel
