#pragma once
// A kernel on a hand-driven clock, filled through the dispatcher or by
// appending audit entries directly, for the result and trace tests.
#include <memory>
#include <optional>
#include <string>

#include "core/kernel/kernel_request.h"
#include "core/kernel/kernel_test_access.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {

class ResultKernelFixture {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Kernel kernel{clock};

  SyscallResult call(const std::string& pid, KernelOperation op, SyscallPayload payload = {}) {
    return send_request(kernel, op, std::move(payload), pid);
  }
  // Registers an agent named `name` in "ns:<name>" and starts it.
  std::string add_agent(const std::string& name = "a", bool start = true) {
    SyscallResult r = call("system", KernelOperation::AgentRegister,
                           payload::AgentRegister{name, "ns:" + name, "agent", {}, "korvane"});
    const std::string pid = *r.value.as_agent_pid();
    if (start) call(pid, KernelOperation::AgentStart);
    return pid;
  }
  // Writes a text packet; returns its CID text.
  std::string write(const std::string& pid, const std::string& text) {
    MemPacket p = MemPacket::create(PacketType::Input, JsonValue{{"text", text}}, Cid(), "u",
                                    "pipe:a", Source{SourceKind::User, "u"}, 0);
    SyscallResult r = call(pid, KernelOperation::MemWrite, payload::MemWrite{p});
    const Cid* cid = r.value.as_cid();
    return cid == nullptr ? std::string() : cid->to_string();
  }
  void log(KernelOperation op, AuditOutcome outcome, std::optional<std::string> error = {},
           std::string pid = "pid:000001", std::optional<std::string> target = {}) {
    kernel.commit(kernel.prepare_audit(op, pid, std::move(target), outcome, std::nullopt,
                                       std::move(error), std::nullopt),
                  0);
  }
};

}  // namespace qel
