// SetTokenBudget, RecordTokenUsage, RegisterCgroup and RecordComputeUsage.
#include <cmath>

#include "core/kernel/budget_payloads.h"
#include "core/kernel/kernel.h"
#include "core/kernel/saturating.h"
#include "core/kernel/saturating_time.h"
#include "core/sync/make_room.h"
#include "core/records/memory/record_cid.h"

namespace qel {
namespace {

// A window runs this long from the usage that opens it, not from a calendar day or hour.
constexpr int64_t kDayMillis = 86'400'000;
constexpr int64_t kHourMillis = 3'600'000;

// A decision packet recording a compute-accounting value, filed by the
// caller as a tool.
MemPacket accounting_packet(JsonValue payload, std::string subject,
                            std::string pipeline, const std::string& caller,
                            int64_t now_ms) {
  return MemPacket::create(PacketType::Decision, std::move(payload), Cid(),
                           std::move(subject), std::move(pipeline),
                           Source{SourceKind::Tool, caller}, now_ms);
}

}  // namespace

// First half of storing a packet: whatever can fail happens here, so that the matching commit can
// be noexcept. The tier is copied out first because the packet is moved into the insert, and it
// travels along in the result for commit to use.
Kernel::PreparedAccounting Kernel::prepare_accounting_packet(const Cid& cid, MemPacket&& packet) {
  // No namespace, no session, no writer whose quota it counts against; the
  // origin only remembers the tier it was identified with.
  const MemoryTier tier = packet.tier;
  return PreparedAccounting{packets_.prepare_insert_or_assign(cid, std::move(packet), {}, tier),
                            tier};
}

// The insert has to come first: the origin is set on the entry that it returns.
void Kernel::commit(PreparedAccounting&& prepared) noexcept {
  packets_.set_writerless_origin(*packets_.commit(std::move(prepared.insert)).first,
                                 prepared.tier);
}

SyscallResult Kernel::handle_set_token_budget(SyscallRequest& request,
                                              MonoInstant start) {
  // Not const, unlike in the other handlers: the budget is moved out of the payload on commit. The
  // target text reads daily_limit before that.
  auto* args = request.payload.get_if<payload::SetTokenBudget>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  std::string target = "daily=" + std::to_string(args->budget.daily_limit);
  AgentControlBlock& caller = caller_of(request);
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { caller.token_budget = std::move(args->budget); });
}

SyscallResult Kernel::handle_record_token_usage(SyscallRequest& request,
                                                MonoInstant start) {
  const auto* args = request.payload.get_if<payload::RecordTokenUsage>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  AgentControlBlock& caller = caller_of(request);
  // A cost that is not a finite, non-negative number would poison the
  // total for good (NaN) or lower it, and could not be written back.
  const double cost = args->cost_usd;
  // Both operands can be finite and their sum still overflow: a total of 1.7e308 plus a cost of
  // 1.7e308 is infinite, so it is refused too. A refused cost also leaves the token counts
  // untouched.
  if (!std::isfinite(cost) || cost < 0 || std::isinf(caller.total_cost_usd + cost)) {
    return finish(request, start, std::nullopt, AuditOutcome::Failed,
                  "Invalid cost_usd: must be finite and not negative",
                  SyscallValue::error("Invalid cost"));
  }

  // The entry is prepared, and room made for a budget signal, before the
  // totals move: they move with the change they count.
  std::string target = "tokens=" + std::to_string(args->tokens) + " model=" + args->model;
  // One call queues at most one signal, and only when a budget is set. The room is made here
  // because the change below is noexcept, so an allocation failing there would end the process.
  if (caller.token_budget) make_room_for(caller.pending_signals);
  PreparedAudit audit = prepare_finish(request, std::move(target), AuditOutcome::Success,
                                       std::nullopt);
  // Read once, so that both windows and the signal are judged at the same instant.
  const int64_t now_ms = now();
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    caller.total_tokens_consumed =
        saturating_add<uint64_t>(caller.total_tokens_consumed, args->tokens);
    caller.total_cost_usd += cost;
    if (!caller.token_budget) return;

    TokenBudget& budget = *caller.token_budget;
    // A window rolls over only when usage arrives at or after its reset time. With reset_at_daily
    // 1,000 and now_ms 5,000, the count restarts at 0 and the next reset is 86,405,000.
    if (now_ms >= budget.reset_at_daily) {
      budget.used_today = 0;
      budget.reset_at_daily = saturating_time_add(now_ms, kDayMillis);
    }
    if (now_ms >= budget.reset_at_hourly) {
      budget.used_this_hour = 0;
      budget.reset_at_hourly = saturating_time_add(now_ms, kHourMillis);
    }
    // Added after the rollovers, so that tokens which open a new window are counted in it instead
    // of being zeroed.
    budget.used_today = saturating_add<uint64_t>(budget.used_today, args->tokens);
    budget.used_this_hour = saturating_add<uint64_t>(budget.used_this_hour, args->tokens);

    // A daily limit of 0 raises no signal, and the check also keeps the division from having a
    // zero divisor.
    if (budget.daily_limit != 0) {
      const double ratio = static_cast<double>(budget.used_today) /
                           static_cast<double>(budget.daily_limit);
      // With a limit of 1,000, usage reaching 810 gives 0.81 and a warning with 190 remaining; 200
      // more gives 1.01 and the exhausted signal. The usage is recorded either way, and no earlier
      // signal is remembered here, so later usage above a threshold queues again.
      if (ratio >= 1.0) {
        queue_signal(caller, AgentSignal{AgentSignal::TokenBudgetExhausted{}}, now_ms);
      } else if (ratio >= 0.8) {
        const uint64_t remaining =
            saturating_sub<uint64_t>(budget.daily_limit, budget.used_today);
        queue_signal(caller, AgentSignal{AgentSignal::TokenBudgetWarning{remaining}}, now_ms);
      }
    }
  });
}

SyscallResult Kernel::handle_register_cgroup(SyscallRequest& request,
                                             MonoInstant start) {
  const auto* args = request.payload.get_if<payload::RegisterCgroup>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const ComputeCgroup& group = args->cgroup;
  MemPacket packet = accounting_packet(to_json_value(group), group.name,
                                       "sys:compute:cgroups", request.agent_pid,
                                       now());
  // The identifier is computed while the packet is still whole, since preparing the insert moves
  // it away. A failure returns before anything is prepared.
  KernelResult<Cid> computed = compute_cid(packet);
  if (!computed) return identity_failed(request, start, computed.error());
  const Cid cid = computed.value();
  PreparedAccounting stored = prepare_accounting_packet(cid, std::move(packet));
  SyscallValue value = SyscallValue::error("cgroup:" + group.name);
  PreparedAudit audit = prepare_finish(request, group.name, AuditOutcome::Success, std::nullopt);
  // The inner commit is the overload for PreparedAccounting, so the packet is stored as part of
  // committing the audit entry.
  return commit(std::move(audit), start, std::move(value),
                [&]() noexcept { commit(std::move(stored)); });
}

SyscallResult Kernel::handle_record_compute_usage(SyscallRequest& request,
                                                  MonoInstant start) {
  const auto* args = request.payload.get_if<payload::RecordComputeUsage>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const ComputeUsageRecord& usage = args->usage;
  // The subject is the agent named in the usage record, while the source is the calling agent; the
  // two may differ. The audit entry's target is the cgroup.
  MemPacket packet = accounting_packet(to_json_value(usage), usage.agent_pid,
                                       "sys:compute:usage", request.agent_pid,
                                       now());
  KernelResult<Cid> computed = compute_cid(packet);
  if (!computed) return identity_failed(request, start, computed.error());
  const Cid cid = computed.value();
  PreparedAccounting stored = prepare_accounting_packet(cid, std::move(packet));
  SyscallValue value = SyscallValue::error(cid.to_string());
  PreparedAudit audit = prepare_finish(request, usage.cgroup, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, std::move(value),
                [&]() noexcept { commit(std::move(stored)); });
}

}  // namespace qel
