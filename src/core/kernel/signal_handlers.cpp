// SendSignal, RegisterSignalHandler and the delivery step they share with
// token accounting and context pressure.
#include <cmath>
#include <variant>

#include "core/kernel/kernel.h"
#include "core/kernel/signal_payloads.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// A threat score that is not finite would be written as null and could not
// be read back into the control block.
bool storable(const AgentSignal& signal) {
  // Signals of other kinds give null here and pass; an alert with a NaN or infinite score does
  // not.
  const auto* alert = std::get_if<AgentSignal::SecurityAlert>(&signal.value);
  return alert == nullptr || std::isfinite(alert->threat_score);
}

}  // namespace

// A signal for an unknown pid is dropped without an error or audit entry. Room is made before
// queue_signal, which is noexcept and must not have to allocate.
void Kernel::deliver_signal(const std::string& pid, AgentSignal signal) {
  const auto found = agents_.find(pid);
  if (found == agents_.end()) return;
  AgentControlBlock& agent = found->second;
  const int64_t now_ms = stamps_agent(signal) ? now() : 0;
  make_room_for(agent.pending_signals);
  queue_signal(agent, std::move(signal), now_ms);
}

// Tells callers whether queue_signal will store a time, so the clock is read only then. It must
// stay in step with the branches there: a signal kind that begins to store now_ms has to be added
// here, or it would store 0.
bool Kernel::stamps_agent(const AgentSignal& signal) {
  return std::holds_alternative<AgentSignal::Terminate>(signal.value);
}

// Changes the agent's state at once and also queues the signal, even when its status leaves the
// state as it is. The caller must have made room for one more signal.
void Kernel::queue_signal(AgentControlBlock& agent, AgentSignal&& signal,
                          int64_t now_ms) noexcept {
  auto& pending = agent.pending_signals;
  // Drops the oldest signals until one place is free. With a limit of 4 and 4 pending, keep is 3,
  // so the first goes and the push below brings the list back to 4.
  if (pending.size() >= kMaxPendingSignals) {
    const auto keep = static_cast<std::ptrdiff_t>(kMaxPendingSignals - 1);
    pending.erase(pending.begin(), pending.end() - keep);
  }

  if (std::holds_alternative<AgentSignal::Terminate>(signal.value)) {
    agent.status = AgentStatus::Terminated;
    agent.phase = AgentPhase::Terminating;
    agent.terminated_at = now_ms;
  } else if (std::holds_alternative<AgentSignal::Suspend>(signal.value)) {
    // Only a running agent is suspended, and below only a suspended one resumes, so neither signal
    // brings a terminated agent back.
    if (agent.status == AgentStatus::Running) {
      agent.status = AgentStatus::Suspended;
      agent.phase = AgentPhase::Suspended;
    }
  } else if (std::holds_alternative<AgentSignal::Resume>(signal.value)) {
    if (agent.status == AgentStatus::Suspended) {
      agent.status = AgentStatus::Running;
      agent.phase = AgentPhase::Active;
    }
  }
  pending.push_back(std::move(signal));
}

SyscallResult Kernel::handle_send_signal(SyscallRequest& request,
                                         MonoInstant start) {
  auto* args = request.payload.get_if<payload::SendSignal>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // Checked before the target is looked up, so a bad score sent to an unknown agent is reported as
  // an invalid signal.
  if (!storable(args->signal)) {
    return finish(request, start, args->target_pid, AuditOutcome::Failed,
                  "Invalid signal: threat_score must be finite",
                  SyscallValue::error("Invalid signal"));
  }
  const auto found = agents_.find(args->target_pid);
  if (found == agents_.end()) {
    std::string message = "Agent " + args->target_pid + " not found";
    return finish(request, start, args->target_pid, AuditOutcome::Failed,
                  message, SyscallValue::error(message));
  }
  AgentControlBlock& target = found->second;
  const int64_t now_ms = stamps_agent(args->signal) ? now() : 0;
  make_room_for(target.pending_signals);
  PreparedAudit audit =
      prepare_finish(request, args->target_pid, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    queue_signal(target, std::move(args->signal), now_ms);
  });
}

SyscallResult Kernel::handle_register_signal_handler(SyscallRequest& request,
                                                     MonoInstant start) {
  auto* args = request.payload.get_if<payload::RegisterSignalHandler>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  auto& handlers = caller_of(request).signal_handlers;
  // Refers into the handler that is moved at the end, so its last use must come before that move.
  const std::string& type = args->handler.signal_type;
  // A handler for the same type is replaced: with it gone there is room,
  // otherwise room is made for one more.
  make_room_for(handlers);
  PreparedAudit audit = prepare_finish(request, type, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    // The erase must precede the push, or it would remove the new handler too. Afterwards the list
    // holds one handler of this type.
    std::erase_if(handlers, [&type](const SignalHandler& h) { return h.signal_type == type; });
    handlers.push_back(std::move(args->handler));
  });
}

}  // namespace qel
