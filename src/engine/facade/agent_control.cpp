/*
 * Turns suspend, resume and terminate calls into kernel requests and their outcomes into nothing
 * or an error text. Each public function chooses the caller, payload and reason, and
 * dispatch_locked sends them inside the handle's all_or_nothing call. The result comes back by
 * value, so failure_text works on it after that call has ended.
 */
#include "engine/facade/agent_control.h"

#include <utility>

#include "core/debug/debug_text.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {
namespace {

SyscallResult dispatch_locked(const KernelHandle& kernel, KernelOperation operation,
                              SyscallPayload payload, const std::string& agent_pid,
                              std::string reason) {
  // Kernel calls make room for what they add before they change anything,
  // so a failure to allocate leaves the kernel usable.
  return kernel.all_or_nothing([&](Kernel& k) {
    // The captures are references and both arguments are moved from here, so the function can be
    // run only once per dispatch.
    return send_request(k, operation, std::move(payload), agent_pid, std::move(reason));
  });
}

// Uses the result's value and not its outcome, so the caller must already have decided that the
// call failed. The verb has to fit after "Failed to", as "resume" does.
std::string failure_text(std::string_view verb, const std::string& pid,
                         const SyscallResult& result) {
  std::string text = "Failed to ";
  text += verb;
  text += ' ';
  text += pid;
  text += ": ";
  text += debug_text(result.value);
  return text;
}

}  // namespace

std::optional<std::string> engine_suspend_agent(const KernelHandle& kernel,
                                                const std::string& requester,
                                                const std::string& target) {
  // The payload is empty, so the target never reaches the kernel; it appears only in the failure
  // text.
  const SyscallResult result = dispatch_locked(kernel, KernelOperation::AgentSuspend, {},
                                               requester, "Suspended by " + requester);
  // Skipped counts as a failure here, unlike in termination.
  if (result.outcome == AuditOutcome::Success) return std::nullopt;
  return failure_text("suspend", target, result);
}

std::optional<std::string> engine_resume_agent(const KernelHandle& kernel,
                                               const std::string& pid) {
  const SyscallResult result =
      dispatch_locked(kernel, KernelOperation::AgentResume, {}, pid, "Resumed");
  if (result.outcome == AuditOutcome::Success) return std::nullopt;
  return failure_text("resume", pid, result);
}

std::optional<std::string> engine_terminate_agent(const KernelHandle& kernel,
                                                  const std::string& requester,
                                                  const std::string& target,
                                                  const std::string& reason) {
  // The target travels in the payload, so it can differ from the caller. The reason is given
  // twice, in the payload and on the request.
  const SyscallResult result =
      dispatch_locked(kernel, KernelOperation::AgentTerminate,
                      payload::AgentTerminate{target, reason}, requester, reason);
  if (result.outcome == AuditOutcome::Success || result.outcome == AuditOutcome::Skipped)
    return std::nullopt;
  return failure_text("terminate", target, result);
}

}  // namespace qel
