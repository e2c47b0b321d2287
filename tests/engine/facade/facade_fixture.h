/*
 * Gives each test its own kernel and a manual clock, and wraps the syscalls that tests need most.
 * Every helper reaches the kernel through unlocked(handle), so a test that replaces handle also
 * points the helpers at the new kernel. A usual test calls add_active, then stored, then the
 * facade function it checks, and reads the log through log_size or last_entry.
 */
#pragma once
// A kernel on a hand-driven clock, held in a shared handle as a Korvane
// object holds it, with short ways to register agents and write text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/kernel_request.h"
#include "core/kernel/kernel_test_access.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/kernel_handle.h"
#include "engine/facade/memory_facade.h"

namespace qel {

class FacadeFixture : public ::testing::Test {
 protected:
  // Must stay declared before handle, whose initialiser passes it on; members are built in
  // declaration order.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  KernelHandle handle = KernelHandle::make(clock);

  SyscallResult call(const std::string& pid, KernelOperation op, SyscallPayload payload = {},
                     std::optional<std::string> reason = std::nullopt) {
    return send_request(unlocked(handle), op, std::move(payload), pid, std::move(reason));
  }

  std::string add(const std::string& name, const std::string& ns) {
    SyscallResult r = call("system", KernelOperation::AgentRegister,
                           payload::AgentRegister{name, ns, "agent", {}, {}});
    // EXPECT does not stop the test, so after a failed registration it goes on with an empty pid.
    EXPECT_NE(r.value.as_agent_pid(), nullptr);
    return r.value.as_agent_pid() ? *r.value.as_agent_pid() : std::string();
  }

  // Starts the agent too, since one that is only registered is refused mem_write.
  std::string add_active(const std::string& name, const std::string& ns) {
    std::string pid = add(name, ns);
    EXPECT_EQ(call(pid, KernelOperation::AgentStart).outcome, AuditOutcome::Success);
    return pid;
  }

  FacadeResult<Cid> write(const std::string& pid, const std::string& text,
                          std::optional<std::string> session = std::nullopt,
                          PacketType type = PacketType::Input) {
    return engine_memory_write(unlocked(handle), pid, text, "u1", "pipe:t", type,
                               std::move(session), {}, {});
  }

  // Writes and returns the identifier (fails the test otherwise).
  Cid stored(const std::string& pid, const std::string& text,
             std::optional<std::string> session = std::nullopt) {
    FacadeResult<Cid> r = write(pid, text, std::move(session));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Cid();
  }

  std::size_t log_size() { return unlocked(handle).audit_log().size(); }
  // Copies the entry. The log must hold at least one, as back() on an empty log is undefined.
  KernelAuditEntry last_entry() { return unlocked(handle).audit_log().back(); }
  // A live reference into the control block, so a test can force values directly.
  AgentControlBlock& agent(const std::string& pid) {
    return KernelTestAccess::agent(unlocked(handle), pid);
  }
};

}  // namespace qel
