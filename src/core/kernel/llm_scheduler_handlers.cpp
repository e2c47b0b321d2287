// LlmSchedule, LlmDequeue and LlmSchedulerConfig: the kernel orders pending
// LLM calls; it makes none itself.
#include "core/kernel/kernel.h"
#include "core/kernel/llm_payloads.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// Each priority step is worth a factor of ten. The weight divides the token estimate, so a heavier
// agent's calls get smaller virtual times and come sooner under Cfs.
double weight_of(AgentPriority priority) {
  switch (priority) {
    case AgentPriority::Idle: return 0.01;
    case AgentPriority::Background: return 0.1;
    case AgentPriority::Normal: return 1.0;
    case AgentPriority::High: return 10.0;
    case AgentPriority::RealTime: return 100.0;
  }
  return 1.0;
}

}  // namespace

SyscallResult Kernel::handle_llm_schedule(SyscallRequest& request,
                                          MonoInstant start) {
  auto* args = request.payload.get_if<payload::LlmSchedule>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // Tested before the entry is added, so an agent can have exactly the limit waiting and the next
  // call is refused. A dequeue makes room again.
  if (llm_queue_.pending_for(request.agent_pid) >= kMaxPendingLlmCallsPerAgent) {
    return finish(request, start, args->call_id, AuditOutcome::Failed,
                  "LLM queue full for agent " + request.agent_pid,
                  SyscallValue::error("LLM queue full"));
  }

  const auto agent = agents_.find(request.agent_pid);
  const AgentPriority priority =
      agent == agents_.end() ? AgentPriority::Normal : agent->second.agent_priority;
  const auto runtime = llm_runtime_.find(request.agent_pid);
  // An agent with no call dequeued so far has no runtime stored and starts from zero.
  const double base = runtime == llm_runtime_.end() ? 0.0 : runtime->second;

  LlmQueueEntry entry;
  entry.agent_pid = request.agent_pid;
  // Copied, not moved, because the audit entry below still needs the id.
  entry.call_id = args->call_id;
  entry.call_tag = std::move(args->call_tag);
  entry.estimated_tokens = args->estimated_tokens;
  // With a base of 0, 1000 tokens give 100 for High, 1000 for Normal and about 10000 for
  // Background.
  entry.virtual_time =
      static_cast<double>(args->estimated_tokens) / weight_of(priority) + base;
  entry.enqueued_at = now();
  entry.priority = priority;
  LlmScheduler::PreparedSchedule scheduled =
      llm_queue_.prepare_schedule(std::move(entry), scheduler_policy_);
  PreparedAudit audit =
      prepare_finish(request, std::move(args->call_id), AuditOutcome::Success, std::nullopt);
  // The queue changes only in this callback, after both the queue's room and the audit entry have
  // been prepared.
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { llm_queue_.commit(std::move(scheduled)); });
}

SyscallResult Kernel::handle_llm_dequeue(SyscallRequest& request,
                                         MonoInstant start) {
  if (llm_queue_.empty()) {
    return finish(request, start, std::nullopt, AuditOutcome::Skipped,
                  "Queue empty", SyscallValue::none());
  }
  // The call leaves the queue only once its agent's runtime has room and
  // its entry is made.
  LlmScheduler::PreparedPop pop = llm_queue_.prepare_pop_front();
  const LlmQueueEntry& front = pop.entry();
  // Copied now because the front entry lives in the queue's slot, which the commit empties.
  const double virtual_time = front.virtual_time;
  auto runtime = entry_to_file(llm_runtime_, front.agent_pid);
  PreparedAudit audit = prepare_finish(request, front.call_id, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    llm_queue_.commit(std::move(pop));
    // The runtime is replaced, not added to, because the virtual time already includes the base.
    // If a Normal agent's call at 1000 is taken, its next call of 500 tokens is queued at 1500.
    // Calls queued together before a dequeue share the same base.
    runtime.file() = virtual_time;
  });
}

SyscallResult Kernel::handle_llm_scheduler_config(SyscallRequest& request,
                                                  MonoInstant start) {
  const auto* args = request.payload.get_if<payload::LlmSchedulerConfig>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // The queue keeps its order until the next schedule sorts it anew.
  PreparedAudit audit = prepare_finish(request, std::string(pascal_name(args->policy)),
                                       AuditOutcome::Success, std::nullopt);
  // The callback reads the policy through a pointer into the request, so the payload must stay in
  // place until the commit has run.
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { scheduler_policy_ = args->policy; });
}

}  // namespace qel
