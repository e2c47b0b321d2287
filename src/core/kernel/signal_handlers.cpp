// SendSignal, RegisterSignalHandler and the delivery step they share with
// token accounting.
#include <cmath>
#include <variant>

#include "core/kernel/kernel.h"
#include "core/kernel/signal_payloads.h"

namespace qel {
namespace {

// A threat score that is not finite would be written as null and could not
// be read back into the control block.
bool storable(const AgentSignal& signal) {
  const auto* alert = std::get_if<AgentSignal::SecurityAlert>(&signal.value);
  return alert == nullptr || std::isfinite(alert->threat_score);
}

}  // namespace

void Kernel::deliver_signal(const std::string& pid, AgentSignal signal) {
  const auto found = agents_.find(pid);
  if (found == agents_.end()) return;
  AgentControlBlock& agent = found->second;

  auto& pending = agent.pending_signals;
  if (pending.size() >= kMaxPendingSignals) {
    const auto keep = static_cast<std::ptrdiff_t>(kMaxPendingSignals - 1);
    pending.erase(pending.begin(), pending.end() - keep);
  }

  if (std::holds_alternative<AgentSignal::Terminate>(signal.value)) {
    agent.status = AgentStatus::Terminated;
    agent.phase = AgentPhase::Terminating;
    agent.terminated_at = now();
  } else if (std::holds_alternative<AgentSignal::Suspend>(signal.value)) {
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

  if (!storable(args->signal)) {
    return finish(request, start, args->target_pid, AuditOutcome::Failed,
                  "Invalid signal: threat_score must be finite",
                  SyscallValue::error("Invalid signal"));
  }
  if (!agents_.contains(args->target_pid)) {
    std::string message = "Agent " + args->target_pid + " not found";
    return finish(request, start, args->target_pid, AuditOutcome::Failed,
                  message, SyscallValue::error(message));
  }
  deliver_signal(args->target_pid, std::move(args->signal));
  return finish(request, start, args->target_pid, AuditOutcome::Success,
                std::nullopt, SyscallValue::none());
}

SyscallResult Kernel::handle_register_signal_handler(SyscallRequest& request,
                                                     MonoInstant start) {
  auto* args = request.payload.get_if<payload::RegisterSignalHandler>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  auto& handlers = caller_of(request).signal_handlers;
  const std::string& type = args->handler.signal_type;
  std::erase_if(handlers, [&type](const SignalHandler& h) {
    return h.signal_type == type;
  });
  std::string target = type;
  handlers.push_back(std::move(args->handler));
  return finish(request, start, std::move(target), AuditOutcome::Success,
                std::nullopt, SyscallValue::none());
}

}  // namespace qel
