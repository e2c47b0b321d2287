#pragma once
// A kernel call and its answer.
#include <optional>
#include <string>

#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/kernel/syscall_payload.h"
#include "core/kernel/syscall_value.h"
#include "core/records/control/kernel_audit_entry.h"

namespace qel {

struct SyscallRequest {
  KernelOperation operation = KernelOperation::AgentRegister;
  SyscallPayload payload;
  // The calling agent. For AgentRegister it need not name a registered
  // agent and is used only in the entry of an invalid payload.
  std::string agent_pid;
  // Becomes the audit entry's reason unless the kernel sets its own.
  std::optional<std::string> reason;
  // The caller's correlation identifier, copied into the audit entry.
  std::optional<std::string> vakya_id;
};

struct SyscallResult {
  // A copy of the entry appended to the log, or the entry of an admission
  // refusal, which is never appended.
  KernelAuditEntry audit;
  SyscallValue value;
  AuditOutcome outcome = AuditOutcome::Success;  // always audit.outcome
};

}  // namespace qel
