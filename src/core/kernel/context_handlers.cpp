// ContextSnapshot, ContextRestore, UpdateContext, TrimContextWindow and
// GetContextPressure: the caller's execution context and its window.
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/json/json_writer.h"
#include "core/kernel/context_payloads.h"
#include "core/kernel/kernel.h"
#include "core/kernel/saturating.h"
#include "core/records/memory/record_cid.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// Snapshots, restores, grows, trims and measures an agent's execution context, which contexts_
// holds under the agent's pid. Handlers that change state work out their results and reserve
// entries and room first, then give commit a noexcept step that puts them in place. Beside a
// window, context_window_members_ may keep a set of its identifiers for quick duplicate checks:
// UpdateContext builds it when missing, trimming shrinks it, and snapshot and restore drop it
// because they replace the window. Token count and capacity become a pressure level through shared
// helpers, used both for the signal UpdateContext queues and for the GetContextPressure answer.
enum class Pressure { Low, Medium, High, Critical };

// Bounds are tested from the highest down and each belongs to the higher level: of a capacity of
// 100, 95 tokens are critical, 80 high, 50 medium and 49 low. A count above the capacity is
// critical too.
Pressure pressure_of(uint64_t tokens, uint64_t capacity) {
  // Dividing by a zero capacity would give infinity or NaN, so it is settled here as no pressure.
  if (capacity == 0) return Pressure::Low;
  const double ratio = static_cast<double>(tokens) / static_cast<double>(capacity);
  if (ratio >= 0.95) return Pressure::Critical;
  if (ratio >= 0.8) return Pressure::High;
  if (ratio >= 0.5) return Pressure::Medium;
  return Pressure::Low;
}

std::string_view text_of(Pressure level) {
  switch (level) {
    case Pressure::Low: return "low";
    case Pressure::Medium: return "medium";
    case Pressure::High: return "high";
    case Pressure::Critical: return "critical";
  }
  return "low";
}

bool pressing(Pressure level) {
  return level == Pressure::High || level == Pressure::Critical;
}

// Applies a signed change without wrapping: 10 tokens with a delta of -25 give 0. The magnitude is
// taken in unsigned arithmetic, where the complement of -25 is 24 and adding 1 makes 25; negating
// INT64_MIN as a signed value would overflow.
uint64_t add_delta(uint64_t tokens, int64_t delta) {
  if (delta >= 0) return saturating_add<uint64_t>(tokens, static_cast<uint64_t>(delta));
  // The magnitude of a negative delta, INT64_MIN included.
  const uint64_t down = ~static_cast<uint64_t>(delta) + 1;
  return saturating_sub<uint64_t>(tokens, down);
}

// ceil(tokens / count) as an unsigned count, computed in double as the
// window's charge per identifier.
uint64_t charge_per_identifier(uint64_t tokens, std::size_t count) {
  // An empty window has nothing to charge, and the division below needs a non-zero count.
  if (count == 0) return 0;
  const double share =
      std::ceil(static_cast<double>(tokens) / static_cast<double>(count));
  // 2^64 is the first double past the range.
  if (share >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // The cast is defined only because share is below 2^64 here; converting a double outside the
  // target's range is undefined behaviour.
  return static_cast<uint64_t>(share);
}

}  // namespace

// Returns null when no set is kept or its size differs from the window's, and the caller then
// builds its own. Equal sizes are a cheap sign and not a comparison of contents, so code that
// replaces a window must also erase its set, as snapshot and restore do.
std::unordered_set<Cid>* Kernel::kept_window_members(const std::string& pid,
                                                     const ExecutionContext& context) {
  // Should another path have replaced the window, the sizes tell.
  const auto kept = context_window_members_.find(pid);
  if (kept == context_window_members_.end() ||
      kept->second.size() != context.context_window.size())
    return nullptr;
  return &kept->second;
}

// Builds a new context from the caller's previous one, the session's listed identifiers and the
// stored session, then files it both in snapshots_ under its content identifier and in contexts_
// as the caller's current context. A missing previous context or session is no error: the fields
// it would fill keep their defaults.
SyscallResult Kernel::handle_context_snapshot(SyscallRequest& request,
                                              MonoInstant start) {
  auto* args = request.payload.get_if<payload::ContextSnapshot>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for ContextSnapshot");

  const int64_t now_ms = now();
  ExecutionContext context;
  context.agent_pid = request.agent_pid;
  if (auto previous = contexts_.find(request.agent_pid);
      previous != contexts_.end()) {
    // Only progress is carried over. The old window is not, since the new one comes from the
    // session index.
    const ExecutionContext& p = previous->second;
    context.step_counter = p.step_counter;
    context.current_step_type = p.current_step_type;
    context.pending_tool_calls = p.pending_tool_calls;
    context.reasoning_chain = p.reasoning_chain;
    context.suspend_count = p.suspend_count;
  }
  if (auto listed = session_index_.find(args->session_id);
      listed != session_index_.end())
    context.context_window = listed->second.items();
  if (auto session = sessions_.find(args->session_id); session != sessions_.end())
    context.session_snapshot = session->second;
  // Both session lookups above read this string, so it can be moved away only now.
  context.session_id = std::move(args->session_id);
  context.pipeline_id = std::move(args->pipeline_id);
  // The token count restarts and the capacity returns to the default, whatever UpdateContext had
  // set before.
  context.context_tokens = 0;
  context.context_max_tokens = kDefaultContextMaxTokens;
  context.snapshot_at = now_ms;

  // A snapshot is only ever stored under its own identifier: were encoding to
  // fail, filing it under the default identifier would let unrelated
  // snapshots overwrite each other, so the failure is reported instead.
  KernelResult<Cid> computed = compute_cid(context);
  if (!computed) return identity_failed(request, start, computed.error());
  const Cid cid = computed.value();
  // Written in after compute_cid, so the identifier was computed while this field still held its
  // default.
  context.snapshot_cid = cid;

  // The snapshot and the caller's new context are copies, made with their
  // entries before either is filed.
  ExecutionContext as_snapshot = context;
  ExecutionContext as_current = context;
  auto snapshot = entry_to_file(snapshots_, cid);
  auto current = entry_to_file(contexts_, request.agent_pid);
  // The answer takes the original context, so both copies must have been made by now.
  SyscallValue value = SyscallValue::context(std::move(context));
  PreparedAudit audit =
      prepare_finish(request, cid.to_string(), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    snapshot.file() = std::move(as_snapshot);
    current.file() = std::move(as_current);
    // The set described the replaced window; the next UpdateContext builds a new one.
    context_window_members_.erase(request.agent_pid);
  });
}

// Makes a copy of a stored snapshot the caller's current context. The snapshot itself is left
// unchanged and can be restored again: one with a suspend count of 2 gives a context with 3 each
// time.
SyscallResult Kernel::handle_context_restore(SyscallRequest& request,
                                             MonoInstant start) {
  const auto* args = request.payload.get_if<payload::ContextRestore>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for ContextRestore");

  const auto stored = snapshots_.find(args->snapshot_cid);
  if (stored == snapshots_.end()) {
    return finish(request, start, args->snapshot_cid.to_string(),
                  AuditOutcome::Failed, "Snapshot not found",
                  SyscallValue::error("Snapshot not found"));
  }
  ExecutionContext restored = stored->second;
  restored.restored = true;
  restored.suspend_count = saturating_add<uint32_t>(restored.suspend_count, 1);

  // Both stay empty when the snapshot carries no session, and sessions_ is then left alone.
  std::optional<SessionEnvelope> session;
  std::optional<EntryToFile<TextMap<SessionEnvelope>>> session_entry;
  if (restored.session_snapshot) {
    // Packets removed since the snapshot stay removed: the session lists
    // only identifiers that still name a stored packet.
    session = *restored.session_snapshot;
    // Only this copy, the one to be filed in sessions_, is filtered; the session held inside the
    // restored context keeps its full list.
    std::erase_if(session->packet_cids,
                  [this](const Cid& cid) { return !packets_.contains(cid); });
    session_entry.emplace(entry_to_file(sessions_, restored.session_id));
  }
  ExecutionContext as_current = restored;
  auto current = entry_to_file(contexts_, request.agent_pid);
  // Moves restored away, so the session copy, the session entry and as_current have to be taken
  // from it first.
  SyscallValue value = SyscallValue::context(std::move(restored));
  PreparedAudit audit = prepare_finish(request, args->snapshot_cid.to_string(),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    if (session_entry) session_entry->file() = std::move(*session);
    current.file() = std::move(as_current);
    context_window_members_.erase(request.agent_pid);
  });
}

// Appends new identifiers to the window, applies the token change and capacity, and queues a
// signal when pressure is high or critical. It edits the stored context in place, so the checks
// that can refuse the call come before the commit step.
SyscallResult Kernel::handle_update_context(SyscallRequest& request,
                                            MonoInstant start) {
  const auto* args = request.payload.get_if<payload::UpdateContext>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const auto found = contexts_.find(request.agent_pid);
  if (found == contexts_.end()) {
    std::string message = "No active context for agent " + request.agent_pid +
                          ". Call AgentStart first.";
    return finish(request, start, std::nullopt, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  ExecutionContext& context = found->second;
  // The window's members: the set kept beside it, or one built apart when
  // none follows it, to be kept from this call on.
  std::unordered_set<Cid>* kept = kept_window_members(request.agent_pid, context);
  std::unordered_set<Cid> built;
  if (kept == nullptr) built.insert(context.context_window.begin(), context.context_window.end());
  // Later code uses one name for either set. When it refers to built, that set must stay where it
  // is until the commit step has filled it.
  std::unordered_set<Cid>& members = kept != nullptr ? *kept : built;

  // Count the identifiers that would be added before changing anything, so
  // that a call past the window's limit leaves it as it was. Each is added
  // to the members as the node made for it here.
  std::unordered_set<Cid> fresh;
  for (const Cid& cid : args->new_cids)
    if (!members.contains(cid)) fresh.insert(cid);
  // Repeats within the call count once: a window of A and B given B, C, C has only C as fresh, so
  // 3 is compared with the limit. Reaching the limit exactly is allowed.
  if (context.context_window.size() + fresh.size() > kMaxContextWindow) {
    return finish(request, start, std::nullopt, AuditOutcome::Failed,
                  "Context window limit of 65536 identifiers exceeded",
                  SyscallValue::error("Context window full"));
  }
  // Room is made now so that the insertions in the noexcept step need not grow either container;
  // an exception escaping there would end the program.
  make_room_for(members, fresh.size());
  make_room_for(context.context_window, fresh.size());
  std::optional<EntryToFile<TextMap<std::unordered_set<Cid>>>> members_to_keep;
  if (kept == nullptr)
    members_to_keep.emplace(entry_to_file(context_window_members_, request.agent_pid));

  const uint64_t tokens = add_delta(context.context_tokens, args->token_delta);
  // A new capacity already counts for this call's pressure: 90 tokens are high against 100 but low
  // against 200.
  const uint64_t capacity = args->max_tokens != 0 ? args->max_tokens : context.context_max_tokens;
  const Pressure level = pressure_of(tokens, capacity);
  std::string target = "tokens=" + std::to_string(tokens) + "/" +
                       std::to_string(capacity) +
                       " pressure=" + std::string(text_of(level));
  std::optional<AgentSignal> pressure;
  AgentControlBlock& caller = caller_of(request);
  if (pressing(level)) {
    pressure = AgentSignal{
        AgentSignal::ContextPressure{std::string(text_of(level)), tokens, capacity}};
    make_room_for(caller.pending_signals);
  }
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    context.context_max_tokens = capacity;
    for (const Cid& cid : args->new_cids) {
      // The first extract of a fresh identifier yields its node and later ones yield an empty
      // handle, so repeats and identifiers already in the window are skipped while the order of
      // new_cids is kept.
      if (auto node = fresh.extract(cid)) {
        members.insert(std::move(node));
        context.context_window.push_back(cid);
      }
    }
    context.context_tokens = tokens;
    // Has to follow the loop: until then members refers to built, which is still being filled.
    if (members_to_keep) members_to_keep->file().swap(built);
    if (pressure) queue_signal(caller, std::move(*pressure), 0);
  });
}

// Evicts whole identifiers from the front of the window, where the earliest added stand, charging
// each an equal share of the tokens. It can free more than asked: with 100 tokens over 4
// identifiers the charge is 25, so a request for 30 evicts 2 and frees 50.
SyscallResult Kernel::handle_trim_context_window(SyscallRequest& request,
                                                 MonoInstant start) {
  const auto* args = request.payload.get_if<payload::TrimContextWindow>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const auto found = contexts_.find(request.agent_pid);
  if (found == contexts_.end()) {
    return finish(request, start, std::nullopt, AuditOutcome::Failed,
                  "No context found", SyscallValue::error("No context found"));
  }
  ExecutionContext& context = found->second;
  auto& window = context.context_window;
  const uint64_t charge = charge_per_identifier(context.context_tokens, window.size());

  std::size_t evicted = 0;
  uint64_t freed = 0;
  // The second condition also ends the loop when the charge is 0 and freed never grows.
  while (freed < args->tokens_to_free && evicted < window.size()) {
    ++evicted;
    freed = saturating_add<uint64_t>(freed, charge);
  }
  PreparedAudit audit = prepare_finish(
      request, "evicted=" + std::to_string(evicted) + " freed=" + std::to_string(freed),
      AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    if (evicted > 0) {
      const auto members = context_window_members_.find(request.agent_pid);
      // Reads the identifiers out of the window, so it must run before they are erased from it. No
      // kept set is needed for trimming.
      for (std::size_t i = 0; i < evicted; ++i)
        if (members != context_window_members_.end()) members->second.erase(window[i]);
      window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(evicted));
    }
    // The rounded-up charge can exceed the total: 100 tokens over 3 identifiers cost 34 each, 102
    // for all, and the subtraction then stops at 0.
    context.context_tokens = saturating_sub<uint64_t>(context.context_tokens, freed);
  });
}

// Changes no context. An agent without one is reported as having 0 tokens against the default
// capacity, which is low pressure.
SyscallResult Kernel::handle_get_context_pressure(SyscallRequest& request,
                                                  MonoInstant start) {
  uint64_t tokens = 0;
  uint64_t capacity = kDefaultContextMaxTokens;
  if (auto found = contexts_.find(request.agent_pid); found != contexts_.end()) {
    tokens = found->second.context_tokens;
    capacity = found->second.context_max_tokens;
  }
  const Pressure level = pressure_of(tokens, capacity);

  std::string json;
  JsonWriter w(json);
  w.begin_object();
  w.key("current_tokens");
  w.u64(tokens);
  w.key("max_tokens");
  w.u64(capacity);
  w.key("pressure");
  w.string(text_of(level));
  w.key("should_summarize");
  w.boolean(pressing(level));
  w.end_object();

  return finish(request, start, std::string(text_of(level)), AuditOutcome::Success,
                std::nullopt, SyscallValue::error(std::move(json)));
}

}  // namespace qel
