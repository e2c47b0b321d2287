// Kernel::dispatch: registration, the admission checks every other call
// passes, and the table from operation to handler.
#include <array>
#include <string>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_ids.h"
#include "core/kernel/namespace_path.h"
#include "core/kernel/number_text.h"
#include "core/kernel/phase_table.h"
#include "core/kernel/saturating.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// Routes each call to its handler, decides whether the caller may make it, and builds the audited
// answers the handlers share. AgentRegister branches off before the caller lookup; other calls
// need a registered agent and must pass check_admission, which tests phase, role allowlist, rate
// and budget in that order and stops at the first refusal. The admitted caller is left in
// admitted_caller_, where caller_of finds it. Handler answers go through prepare_finish and
// commit, while an admission refusal is returned directly without either.
constexpr std::size_t kOperationCount =
    EnumTraits<KernelOperation>::variants.size();

}  // namespace

// The table is built once, on the first call, and indexed by the operation's numeric value, so the
// enumerators must run from 0 without gaps. AgentRegister has no line here because dispatch
// handles it before the table is consulted.
Kernel::Handler Kernel::handler_for(KernelOperation operation) {
  // Operations whose handlers are not built answer with a logged Failed
  // entry through handle_unbuilt, never with a pretend success.
  static const std::array<Handler, kOperationCount> table = [] {
    std::array<Handler, kOperationCount> t;
    t.fill(&Kernel::handle_unbuilt);
    // Writes without a bounds check: the value of op must be below kOperationCount.
    auto set = [&t](KernelOperation op, Handler h) {
      t[static_cast<std::size_t>(op)] = h;
    };
    using Op = KernelOperation;
    set(Op::AgentStart, &Kernel::handle_agent_start);
    set(Op::AgentSuspend, &Kernel::handle_agent_suspend);
    set(Op::AgentResume, &Kernel::handle_agent_resume);
    set(Op::AgentTerminate, &Kernel::handle_agent_terminate);
    set(Op::MemAlloc, &Kernel::handle_mem_alloc);
    set(Op::MemWrite, &Kernel::handle_mem_write);
    set(Op::MemRead, &Kernel::handle_mem_read);
    set(Op::MemEvict, &Kernel::handle_mem_evict);
    set(Op::MemPromote, &Kernel::handle_mem_promote);
    set(Op::MemDemote, &Kernel::handle_mem_demote);
    set(Op::MemClear, &Kernel::handle_mem_clear);
    set(Op::MemSeal, &Kernel::handle_mem_seal);
    set(Op::SessionCreate, &Kernel::handle_session_create);
    set(Op::SessionClose, &Kernel::handle_session_close);
    set(Op::SessionCompress, &Kernel::handle_session_compress);
    set(Op::AccessGrant, &Kernel::handle_access_grant);
    set(Op::AccessRevoke, &Kernel::handle_access_revoke);
    set(Op::AccessCheck, &Kernel::handle_access_check);
    set(Op::GarbageCollect, &Kernel::handle_garbage_collect);
    set(Op::IndexRebuild, &Kernel::handle_index_rebuild);
    set(Op::IntegrityCheck, &Kernel::handle_integrity_check);
    set(Op::ContextSnapshot, &Kernel::handle_context_snapshot);
    set(Op::ContextRestore, &Kernel::handle_context_restore);
    set(Op::UpdateContext, &Kernel::handle_update_context);
    set(Op::TrimContextWindow, &Kernel::handle_trim_context_window);
    set(Op::GetContextPressure, &Kernel::handle_get_context_pressure);
    set(Op::PortCreate, &Kernel::handle_port_create);
    set(Op::PortBind, &Kernel::handle_port_bind);
    set(Op::PortSend, &Kernel::handle_port_send);
    set(Op::PortReceive, &Kernel::handle_port_receive);
    set(Op::PortClose, &Kernel::handle_port_close);
    set(Op::PortDelegate, &Kernel::handle_port_delegate);
    set(Op::ToolDispatch, &Kernel::handle_tool_dispatch);
    set(Op::SendSignal, &Kernel::handle_send_signal);
    set(Op::RegisterSignalHandler, &Kernel::handle_register_signal_handler);
    set(Op::SetTokenBudget, &Kernel::handle_set_token_budget);
    set(Op::RecordTokenUsage, &Kernel::handle_record_token_usage);
    set(Op::RegisterCgroup, &Kernel::handle_register_cgroup);
    set(Op::RecordComputeUsage, &Kernel::handle_record_compute_usage);
    set(Op::LlmSchedule, &Kernel::handle_llm_schedule);
    set(Op::LlmDequeue, &Kernel::handle_llm_dequeue);
    set(Op::LlmSchedulerConfig, &Kernel::handle_llm_scheduler_config);
    set(Op::RegisterAgentDid, &Kernel::handle_register_agent_did);
    set(Op::RevokeAgentDid, &Kernel::handle_revoke_agent_did);
    set(Op::PublishAgentCard, &Kernel::handle_publish_agent_card);
    set(Op::ResolveAgentCard, &Kernel::handle_resolve_agent_card);
    set(Op::McpRegisterBridge, &Kernel::handle_mcp_register_bridge);
    set(Op::McpInvokeTool, &Kernel::handle_mcp_invoke_tool);
    set(Op::McpDeregisterBridge, &Kernel::handle_mcp_deregister_bridge);
    set(Op::A2AOpenChannel, &Kernel::handle_a2a_open_channel);
    set(Op::A2ASendMessage, &Kernel::handle_a2a_send_message);
    set(Op::A2AUpdateTaskState, &Kernel::handle_a2a_update_task_state);
    set(Op::A2ACloseChannel, &Kernel::handle_a2a_close_channel);
    return t;
  }();
  const auto index = static_cast<std::size_t>(operation);
  // A value outside the enumeration, such as one cast from a bad integer, gets the same answer as
  // an unbuilt operation instead of reading past the table.
  return index < table.size() ? table[index] : &Kernel::handle_unbuilt;
}

// Takes the request by value, so that handlers can move strings and payloads out of it. The clock
// is read first, which makes the reported duration include lookup and admission.
SyscallResult Kernel::dispatch(SyscallRequest request) {
  const MonoInstant start = clock_->monotonic();
  if (request.operation == KernelOperation::AgentRegister)
    return register_agent(request, start);

  // Successive calls from one agent skip the lookup. The pointer leads straight into agents_, so
  // this relies on entries there keeping their address and never being removed.
  auto*& cached = last_caller_.entry;
  if (cached == nullptr || cached->first != request.agent_pid) {
    const auto found = agents_.find(request.agent_pid);
    if (found == agents_.end()) {
      std::string message = "Agent " + request.agent_pid + " not registered";
      return finish(request, start, std::nullopt, AuditOutcome::Denied, message,
                    SyscallValue::error(message));
    }
    cached = &*found;
  }
  AgentControlBlock& caller = cached->second;
  if (auto refusal = check_admission(request, caller, start)) return std::move(*refusal);
  // Handlers reach the caller through caller_of without a second lookup.
  admitted_caller_ = &caller;
  return (this->*handler_for(request.operation))(request, start);
}

// Returns nothing when the call is admitted and the finished refusal otherwise. The order decides
// what is counted: a call refused for its phase or by the allowlist leaves the rate counters
// untouched, while one refused over budget has already been counted if its operation has a rate
// limit.
std::optional<SyscallResult> Kernel::check_admission(
    SyscallRequest& request, const AgentControlBlock& caller,
    MonoInstant start) {
  const std::string_view op_name = snake_name(request.operation);

  if (!phase_admits(caller.phase, request.operation)) {
    return admission_refusal(request, start, "phase_check", "phase_violation",
                             "Operation " + std::string(op_name) +
                                 " not allowed in phase " +
                                 std::string(snake_name(caller.phase)));
  }

  // With no policies at all, or none for the caller's role, the phase check is the only one that
  // applies.
  if (policies_.empty()) return std::nullopt;
  const auto found = policies_.find(to_string(caller.role));
  if (found == policies_.end()) return std::nullopt;
  const ExecutionPolicy& policy = found->second;

  // An empty allowed_ops list refuses every operation for the role.
  bool allowed = false;
  for (KernelOperation op : policy.allowed_ops)
    if (op == request.operation) allowed = true;
  if (!allowed) {
    return admission_refusal(
        request, start, "allowlist_check", "allowlist_violation",
        "Operation " + std::string(op_name) + " not allowed for role " +
            to_string(caller.role));
  }

  // Limits are found by the operation's snake-case name; an operation without one is neither
  // limited nor counted.
  const auto limit = policy.rate_limits.find(std::string(op_name));
  if (limit != policy.rate_limits.end()) {
    const int64_t now_ms = now();
    // The counter is brought up to date on a copy and filed once the
    // refusal, if any, is made.
    RateKey key{request.agent_pid, std::string(op_name)};
    // Counters are kept per agent and operation. The first call starts from zero counts with both
    // windows opening now.
    const auto held = rate_counters_.find(key);
    RateCounter counter = held != rate_counters_.end() ? held->second
                                                       : RateCounter{now_ms, 0, 0, now_ms};
    // A window also restarts when the wall clock went back behind its start.
    const int64_t second_age =
        saturating_diff(now_ms, counter.second_window_start_ms);
    // The windows are fixed, not sliding: one opened at 5000 still counts at 5999 and restarts at
    // 6000, when its age reaches 1000.
    if (second_age < 0 || second_age >= 1000) {
      counter.second_count = 0;
      counter.second_window_start_ms = now_ms;
    }
    const int64_t minute_age =
        saturating_diff(now_ms, counter.minute_window_start_ms);
    // The minute restarts independently of the second, so a call can open a new second and still
    // count against a minute that is nearly used up.
    if (minute_age < 0 || minute_age >= 60000) {
      counter.minute_count = 0;
      counter.minute_window_start_ms = now_ms;
    }
    const RateLimit& rl = limit->second;
    // The counts do not include this call yet: a limit of 5 per second admits five calls and
    // refuses the sixth, and a limit of 0 refuses them all.
    if (counter.second_count >= rl.max_per_second ||
        counter.minute_count >= rl.max_per_minute) {
      // The key is moved only on this path, which ends in a return, so the insertion further down
      // still has it.
      auto filed = entry_to_file(rate_counters_, std::move(key));
      SyscallResult refusal = admission_refusal(
          request, start, "rate_limit_check", "rate_limit_exceeded",
          "Rate limit exceeded for " + std::string(op_name) + " (1s: " +
              std::to_string(counter.second_count) + "/" +
              std::to_string(rl.max_per_second) + ", 1m: " +
              std::to_string(counter.minute_count) + "/" +
              std::to_string(rl.max_per_minute) + ")");
      // Files the counter without adding the refused call, so refusals do not use up the
      // allowance, but any window restarted above is kept.
      filed.file() = counter;
      return refusal;
    }
    // An admitted call is counted before its handler runs.
    counter.second_count = saturating_add<uint32_t>(counter.second_count, 1);
    counter.minute_count = saturating_add<uint32_t>(counter.minute_count, 1);
    // The iterator is still valid, since nothing was inserted into rate_counters_ on this path
    // after the lookup.
    if (held != rate_counters_.end())
      held->second = counter;
    else
      rate_counters_.try_emplace(std::move(key), counter);
  }

  const BudgetPolicy& budget = policy.budget;
  if (budget.enforce) {
    // A limit of 0 means no token limit. Reaching the limit is enough to refuse: with 1000
    // allowed, a caller at 999 is admitted and one at 1000 is not, so the last admitted call may
    // carry the total past the limit.
    if (budget.max_tokens_per_session != 0 &&
        caller.total_tokens_consumed >= budget.max_tokens_per_session) {
      return admission_refusal(
          request, start, "budget_check", "budget_exceeded",
          "Token budget exceeded (" +
              std::to_string(caller.total_tokens_consumed) + "/" +
              std::to_string(budget.max_tokens_per_session) + ")");
    }
    // Comparisons with NaN are false, so a NaN cost or limit never refuses.
    if (budget.max_cost_per_session_usd > 0 &&
        caller.total_cost_usd >= budget.max_cost_per_session_usd) {
      return admission_refusal(
          request, start, "budget_check", "budget_exceeded",
          "Cost budget exceeded (" + fixed_decimal(caller.total_cost_usd, 4) +
              "/" + shortest_decimal(budget.max_cost_per_session_usd) + ")");
    }
  }
  return std::nullopt;
}

// Puts the check's name where an audit id would stand and the short reason code beside the full
// message. The vakya_id is moved out of the request, which should therefore not be used for
// another entry afterwards.
SyscallResult Kernel::admission_refusal(SyscallRequest& request,
                                        MonoInstant start,
                                        std::string_view check,
                                        std::string_view reason,
                                        std::string message) {
  // Made on the spot and never appended: no id is used, no hash is made and
  // the request's own reason gives way to the check's.
  KernelAuditEntry entry;
  entry.audit_id = std::string(check);
  entry.timestamp = now();
  entry.operation = request.operation;
  entry.agent_pid = request.agent_pid;
  entry.outcome = AuditOutcome::Denied;
  entry.reason = std::string(reason);
  // Copied, because the answer below takes the message itself.
  entry.error = message;
  entry.duration_us = elapsed_micros(start, clock_->monotonic());
  entry.vakya_id = std::move(request.vakya_id);
  return SyscallResult{std::move(entry), SyscallValue::error(std::move(message)),
                       AuditOutcome::Denied};
}

// Creates an agent under the next pid and lists it under its home namespace. The number is read
// early but advanced only in the commit step, so a registration that ends before that does not use
// it up.
SyscallResult Kernel::register_agent(SyscallRequest& request,
                                     MonoInstant start) {
  auto* args = request.payload.get_if<payload::AgentRegister>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for AgentRegister");

  std::string pid = format_pid(next_pid_);
  const int64_t now_ms = now();

  // A valid path is kept in its canonical form, so that every later
  // comparison with written packets sees one spelling; an invalid one is
  // kept as given.
  std::string ns = std::move(args->namespace_);
  if (auto normalized = normalize_namespace(ns);
      auto* text = std::get_if<std::string>(&normalized))
    ns = std::move(*text);

  // Receives copies of pid and ns, as both are needed again below.
  AgentControlBlock block =
      AgentControlBlock::create(pid, std::move(args->agent_name), ns, now_ms);
  block.agent_role = std::move(args->agent_role);
  block.model = std::move(args->model);
  block.framework = std::move(args->framework);
  // A new agent can write and read its own namespace. The second line moves ns away, so it has to
  // come last.
  block.writable_namespaces.push_back(ns);
  block.readable_namespaces.push_back(std::move(ns));
  // The agent (in a node of its own, with room in the table), its audit
  // entry and the answer are made before the agent is added.
  SyscallValue value = SyscallValue::agent_pid(pid);
  auto agent = entry_to_file(agents_, pid);
  // Reads the namespace from block, so it must precede the commit step, which moves block into the
  // table.
  auto home = entry_to_file(agents_by_home_, block.namespace_);
  // Lets the push_back in the noexcept step go ahead without growing the list.
  make_room_for(home.value());
  // The new pid is given as both agent and target, in place of the pid the request came with.
  PreparedAudit audit = prepare_audit(KernelOperation::AgentRegister, pid, pid,
                                      AuditOutcome::Success, std::move(request.reason),
                                      std::nullopt, std::move(request.vakya_id));
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    // The assignment runs first and yields the block stored in agents_, whose address is then
    // listed. Taking the address of the local block would leave a dangling pointer once this
    // method returns.
    home.file().push_back(&(agent.file() = std::move(block)));
    next_pid_ = saturating_add<uint64_t>(next_pid_, 1);
  });
}

// For answers that change nothing beyond the audit: the entry is prepared and committed with an
// empty step.
SyscallResult Kernel::finish(SyscallRequest& request, MonoInstant start,
                             std::optional<std::string> target,
                             AuditOutcome outcome,
                             std::optional<std::string> error,
                             SyscallValue value) {
  return commit(prepare_finish(request, std::move(target), outcome, std::move(error)), start,
                std::move(value), []() noexcept {});
}

// Moves reason and vakya_id out of the request, so it should run once per request. The operation
// and agent_pid are not moved, and handlers still read agent_pid in their commit steps.
Kernel::PreparedAudit Kernel::prepare_finish(SyscallRequest& request,
                                             std::optional<std::string> target,
                                             AuditOutcome outcome,
                                             std::optional<std::string> error) {
  return prepare_audit(request.operation, request.agent_pid, std::move(target), outcome,
                       std::move(request.reason), std::move(error),
                       std::move(request.vakya_id));
}

// The audit entry gets the caller's specific text, while the answer says only that the payload is
// invalid.
SyscallResult Kernel::invalid_payload(SyscallRequest& request,
                                      MonoInstant start,
                                      std::string audit_error) {
  return finish(request, start, std::nullopt, AuditOutcome::Failed,
                std::move(audit_error), SyscallValue::error("Invalid payload"));
}

// The same error text goes to the audit and to the answer, each with its own prefix; no target is
// recorded, as there is no identifier to name.
SyscallResult Kernel::identity_failed(SyscallRequest& request,
                                      MonoInstant start,
                                      const KernelError& error) {
  const std::string text = error.to_string();
  return finish(request, start, std::nullopt, AuditOutcome::Failed,
                "CID computation failed: " + text,
                SyscallValue::error("CID error: " + text));
}

// Does not look at the payload: whatever the request carries, the answer is Failed.
SyscallResult Kernel::handle_unbuilt(SyscallRequest& request,
                                     MonoInstant start) {
  return invalid_payload(request, start, "Invalid payload");
}

// The pid comparison guards against a pointer left by another agent's call. The fallback
// dereferences its lookup without testing for the end, so the pid must belong to a registered
// agent.
AgentControlBlock& Kernel::caller_of(const SyscallRequest& request) {
  // Admission has looked the caller up before any handler runs, and agents
  // are never removed, so the block it found is still in place.
  if (admitted_caller_ != nullptr && admitted_caller_->agent_pid == request.agent_pid)
    return *admitted_caller_;
  return agents_.find(request.agent_pid)->second;
}

}  // namespace qel
