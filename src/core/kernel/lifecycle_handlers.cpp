// AgentStart, AgentSuspend, AgentResume and AgentTerminate: the moves of an
// agent through its (phase, status) pairs.
#include "core/kernel/kernel.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

ExecutionContext default_context(const std::string& pid) {
  ExecutionContext context;
  context.agent_pid = pid;
  context.session_id = "default";
  context.pipeline_id = "default";
  context.context_max_tokens = Kernel::kDefaultContextMaxTokens;
  return context;
}

std::string status_text(AgentStatus status) {
  return std::string(snake_name(status));
}

}  // namespace

// Accepts a Registered or Suspended agent; in any other state the agent stays as it was and the
// refusal is recorded as Failed. The steps that may fail, making the context and the audit entry,
// come before the noexcept callback that changes the kernel's state.
SyscallResult Kernel::handle_agent_start(SyscallRequest& request,
                                         MonoInstant start) {
  AgentControlBlock& agent = caller_of(request);
  if (agent.status != AgentStatus::Registered &&
      agent.status != AgentStatus::Suspended) {
    const std::string state = status_text(agent.status);
    return finish(request, start, agent.agent_pid, AuditOutcome::Failed,
                  "Cannot start agent in state " + state,
                  SyscallValue::error("Cannot start from state " + state));
  }
  // An agent without a context gets the default one, made apart with room
  // in the table.
  auto context = entry_to_file(contexts_, agent.agent_pid);
  // Only a newly made context is filled in, so an agent started again after a suspension keeps the
  // context it had.
  if (context.made()) context.value() = default_context(agent.agent_pid);
  PreparedAudit audit =
      prepare_finish(request, agent.agent_pid, AuditOutcome::Success, std::nullopt);
  // Copied out here because the audit is moved into commit by the next statement.
  const int64_t active_at = audit.entry().timestamp;  // the time its entry records
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    context.file();
    agent.status = AgentStatus::Running;
    agent.phase = AgentPhase::Active;
    agent.last_active_at = active_at;
  });
}

// Running and Waiting both end in the same suspended pair, and the earlier status is not stored.
// An agent suspended while Waiting therefore comes back as Running.
SyscallResult Kernel::handle_agent_suspend(SyscallRequest& request,
                                           MonoInstant start) {
  AgentControlBlock& agent = caller_of(request);
  if (agent.status != AgentStatus::Running &&
      agent.status != AgentStatus::Waiting) {
    const std::string state = status_text(agent.status);
    return finish(request, start, agent.agent_pid, AuditOutcome::Failed,
                  "Cannot suspend agent in state " + state,
                  SyscallValue::error("Cannot suspend from state " + state));
  }
  PreparedAudit audit =
      prepare_finish(request, agent.agent_pid, AuditOutcome::Success, std::nullopt);
  const int64_t active_at = audit.entry().timestamp;  // the time its entry records
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    agent.status = AgentStatus::Suspended;
    agent.phase = AgentPhase::Suspended;
    agent.last_active_at = active_at;
  });
}

// Accepts only Suspended and sets the same pair as a start does, but makes no context for an agent
// that lacks one.
SyscallResult Kernel::handle_agent_resume(SyscallRequest& request,
                                          MonoInstant start) {
  AgentControlBlock& agent = caller_of(request);
  if (agent.status != AgentStatus::Suspended) {
    const std::string state = status_text(agent.status);
    return finish(request, start, agent.agent_pid, AuditOutcome::Failed,
                  "Cannot resume agent in state " + state,
                  SyscallValue::error("Cannot resume from state " + state));
  }
  PreparedAudit audit =
      prepare_finish(request, agent.agent_pid, AuditOutcome::Success, std::nullopt);
  const int64_t active_at = audit.entry().timestamp;  // the time its entry records
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    agent.status = AgentStatus::Running;
    agent.phase = AgentPhase::Active;
    agent.last_active_at = active_at;
  });
}

// Settles the target and the reason, then checks that the target exists and has not ended, and
// only then changes anything. The agent's record stays in the table with its end time and reason;
// it is marked, not erased.
SyscallResult Kernel::handle_agent_terminate(SyscallRequest& request,
                                             MonoInstant start) {
  // With no payload the caller ends itself; a payload of another
  // operation is a malformed request, not a request to terminate.
  std::string target_pid = request.agent_pid;
  std::string reason = "self-terminate";
  if (auto* args = request.payload.get_if<payload::AgentTerminate>()) {
    // A payload without a target still ends the caller, but with the payload's reason in place of
    // the default one.
    if (args->target_pid) target_pid = std::move(*args->target_pid);
    reason = std::move(args->reason);
  } else if (!request.payload.holds<payload::Empty>()) {
    return invalid_payload(request, start, "Invalid payload");
  }

  // The target may be a pid named in the payload, so the lookup can miss and is answered with an
  // error.
  const auto found = agents_.find(target_pid);
  if (found == agents_.end()) {
    return finish(request, start, target_pid, AuditOutcome::Failed,
                  "Target agent " + target_pid + " not found",
                  SyscallValue::error("Agent " + target_pid + " not found"));
  }
  AgentControlBlock& target = found->second;
  // Ending an agent twice is not an error: the second request is recorded as Skipped, and the
  // first end time and reason stay.
  if (target.status == AgentStatus::Completed ||
      target.status == AgentStatus::Failed ||
      target.status == AgentStatus::Terminated) {
    return finish(request, start, target_pid, AuditOutcome::Skipped,
                  "Agent already terminated", SyscallValue::none());
  }

  // One reading serves the agent and its sessions, so their end times agree exactly.
  const int64_t ended = now();
  // The pid is moved away here, so nothing below may read it; the reference to the agent does not
  // depend on it.
  PreparedAudit audit = prepare_finish(request, std::move(target_pid), AuditOutcome::Success,
                                  std::nullopt);
  // An exception leaving this callback would end the process, so it must hold only steps that
  // cannot throw. That is why the reason is moved in and not copied.
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    target.status = AgentStatus::Terminated;
    target.phase = AgentPhase::Terminating;
    target.terminated_at = ended;
    target.termination_reason = std::move(reason);
    target.last_active_at = ended;
    for (const std::string& id : target.active_sessions) {
      // A listed session that is no longer in the table is passed over, and one that already has
      // an end time keeps it.
      auto session = sessions_.find(id);
      if (session != sessions_.end() && !session->second.ended_at)
        session->second.ended_at = ended;
    }
  });
}

}  // namespace qel
