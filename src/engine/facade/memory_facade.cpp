/*
 * Translates memory and session calls into kernel requests and reduces each SyscallResult to a
 * value or a failure text. Calls that yield no value go through unless_success, where the chosen
 * describe function decides how much of the failure is told; write, recall and session creation
 * examine the result themselves. The searches query the packet indexes and send no request.
 * Session creation also reads and updates the kernel's run of taken ids, so the caller's lock must
 * span the whole call: a free id stays free only while no one else can create a session.
 */
#include "engine/facade/memory_facade.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/kernel/kernel_clock.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "engine/facade/text_packet.h"

namespace qel {
namespace {

// A search limit as a count of packets to visit.
std::size_t clamp_limit(uint64_t limit) {
  // Where size_t has 32 bits, a plain cast of 4294967296 would wrap to 0 and find nothing; taking
  // the minimum first turns it into the largest possible count. With a 64-bit size_t the limit
  // passes unchanged.
  return static_cast<std::size_t>(std::min<uint64_t>(limit, SIZE_MAX));
}

std::string outcome_name(const SyscallResult& result) {
  return std::string(pascal_name(result.outcome));
}

// The reference points either into the result or at the static string, so it must not be kept
// longer than the result. The static gives the absent case an object that outlives the call.
const std::string& audit_error(const SyscallResult& result) {
  static const std::string kNone;
  return result.audit.error ? *result.audit.error : kNone;
}

// "{Outcome}: {audit error}"
std::string outcome_and_error(const SyscallResult& result) {
  // Without an audit error the text still has the colon and space, as in "Denied: ".
  return outcome_name(result) + ": " + audit_error(result);
}

// An absent return value means success, so a caller must read a present string as a failure. The
// describe function runs only when the outcome is something other than Success.
std::optional<std::string> unless_success(const SyscallResult& result,
                                          std::string (*describe)(const SyscallResult&)) {
  if (result.outcome == AuditOutcome::Success) return std::nullopt;
  return describe(result);
}

// Promotion and demotion share this path and differ only in the operation, the target tier and the
// reason text.
std::optional<std::string> tier_change(Kernel& kernel, KernelOperation operation,
                                       const std::string& agent_pid, const Cid& cid,
                                       MemoryTier tier, const char* reason) {
  return unless_success(send_request(kernel, operation, payload::MemTierChange{cid, tier},
                                     agent_pid, reason),
                        outcome_name);
}

}  // namespace

FacadeResult<Cid> engine_memory_write(Kernel& kernel, std::string_view agent_pid,
                                      std::string_view content,
                                      std::string_view user,
                                      std::string_view pipeline,
                                      PacketType packet_type,
                                      std::optional<std::string> session_id,
                                      std::vector<std::string> entities,
                                      std::vector<std::string> tags) {
  // The packet is built where the request holds it: it is over a kilobyte,
  // and each move would copy all of it.
  SyscallPayload request_payload = SyscallPayload::made_by([&] {
    return payload::MemWrite{build_text_packet(content, user, pipeline, packet_type)};
  });
  // The pointer needs no null check because the payload was just made as a MemWrite. The reference
  // points inside request_payload, so the remaining fields have to be set before the payload is
  // moved into the request.
  MemPacket& packet = request_payload.get_if<payload::MemWrite>()->packet;
  packet.session_id = std::move(session_id);
  packet.content.entities = std::move(entities);
  packet.content.tags = std::move(tags);
  // No namespace: the kernel files the packet under the writer's own.

  const SyscallResult result = send_request(kernel, KernelOperation::MemWrite,
                                            std::move(request_payload), agent_pid, std::nullopt);
  // The kind of value decides here, not the outcome: an identifier is success, an error value
  // supplies its own text, and for anything else the outcome name is the only description left.
  if (const Cid* cid = result.value.as_cid()) return FacadeResult<Cid>::success(*cid);
  if (const std::string* error = result.value.as_error())
    return FacadeResult<Cid>::failure(*error);
  return FacadeResult<Cid>::failure(outcome_name(result));
}

std::optional<std::string> engine_memory_recall_view(
    Kernel& kernel, std::string_view agent_pid, const Cid& cid,
    absl::FunctionRef<void(std::string_view)> read) {
  // The result is held in a local because the packet is reached through it; it has to stay alive
  // until `read` has returned.
  const SyscallResult result =
      send_request(kernel, KernelOperation::MemRead, payload::MemRead{cid}, agent_pid, "recall");
  // Both the outcome and the kind of value must fit before `read` is called. A Success that
  // carries no packet falls through to the last return and is reported as a failure text, so an
  // absent return value means `read` has run.
  if (result.outcome == AuditOutcome::Success) {
    if (const MemPacket* packet = result.value.as_packet()) {
      read(packet_text(*packet));
      return std::nullopt;
    }
  }
  // Handled apart because the prefix is upper case here, while outcome_and_error would write
  // "Denied: ".
  if (result.outcome == AuditOutcome::Denied) return "DENIED: " + audit_error(result);
  return outcome_and_error(result);
}

std::vector<PacketSummary> engine_search_namespace(const Kernel& kernel,
                                                   const std::string& namespace_,
                                                   uint64_t limit) {
  // A limit of zero is answered before the index is consulted.
  if (limit == 0) return {};
  return summarize_packets(kernel.packets_in_namespace(namespace_, clamp_limit(limit)), limit);
}

std::vector<PacketSummary> engine_search_session(const Kernel& kernel,
                                                 const std::string& session_id,
                                                 uint64_t limit) {
  if (limit == 0) return {};
  return summarize_packets(kernel.packets_in_session(session_id, clamp_limit(limit)), limit);
}

std::optional<std::string> engine_memory_promote(Kernel& kernel,
                                                 const std::string& agent_pid,
                                                 const Cid& cid) {
  // The request names the Hot tier outright and not one step up, so a Warm packet and a Cold one
  // lead to the same request.
  return tier_change(kernel, KernelOperation::MemPromote, agent_pid, cid, MemoryTier::Hot,
                     "promote");
}

std::optional<std::string> engine_memory_demote(Kernel& kernel,
                                                const std::string& agent_pid,
                                                const Cid& cid) {
  // Likewise the target is Cold whatever tier the packet is in now, so a Hot packet is not asked
  // to stop at Warm.
  return tier_change(kernel, KernelOperation::MemDemote, agent_pid, cid, MemoryTier::Cold,
                     "demote");
}

std::optional<std::string> engine_memory_seal(Kernel& kernel,
                                              const std::string& agent_pid,
                                              const Cid& cid) {
  // The payload takes a list of identifiers, so the single one is wrapped in a vector of length
  // one.
  return unless_success(send_request(kernel, KernelOperation::MemSeal,
                                     payload::MemSeal{std::vector<Cid>{cid}}, agent_pid, "seal"),
                        outcome_name);
}

std::optional<std::string> engine_grant_read(Kernel& kernel,
                                             const std::string& owner_pid,
                                             const std::string& namespace_,
                                             const std::string& grantee_pid) {
  // The owner is the agent making the request, while the grantee travels in the payload. Swapping
  // the two pids would still compile, since both are strings.
  payload::AccessGrant grant;
  grant.namespace_ = namespace_;
  grant.grantee_pid = grantee_pid;
  grant.read = true;
  grant.write = false;
  return unless_success(send_request(kernel, KernelOperation::AccessGrant, std::move(grant),
                                     owner_pid, "grant read"),
                        outcome_and_error);
}

std::optional<std::string> engine_revoke_access(Kernel& kernel,
                                                const std::string& owner_pid,
                                                const std::string& namespace_,
                                                const std::string& grantee_pid) {
  // The payload names a namespace and a grantee but no read or write flag, so this request cannot
  // single out one kind of access.
  return unless_success(send_request(kernel, KernelOperation::AccessRevoke,
                                     payload::AccessRevoke{namespace_, grantee_pid}, owner_pid,
                                     "revoke"),
                        outcome_and_error);
}

std::optional<std::string> engine_close_session(Kernel& kernel,
                                                const std::string& agent_pid,
                                                const std::string& session_id) {
  return unless_success(send_request(kernel, KernelOperation::SessionClose,
                                     payload::SessionClose{session_id}, agent_pid,
                                     "close session"),
                        outcome_and_error);
}

namespace {

// Probing and creation must both build ids through this function; if the formats differed, the
// search would test names that no new session gets.
std::string session_id_text(int64_t ms) { return "session:" + std::to_string(ms); }

// The first millisecond from `now_ms` on whose id no session holds. Within the
// kernel's run of taken ids the search jumps past the run.
int64_t first_free_session_ms(const Kernel& kernel, int64_t now_ms) {
  // With a run of 1000 to 1004 and a clock of 1002, the search starts at 1005 and probes the
  // session table from there.
  const SessionIdRun& run = kernel.session_id_run();
  int64_t ms = run.holds(now_ms) ? run.last + 1 : now_ms;
  while (kernel.sessions().contains(session_id_text(ms))) {
    // Stepping forward can enter the run from below. If 998 and 999 are taken and the run is 1000
    // to 1004, the step to 1000 jumps on to 1005 without probing the ids between.
    ++ms;
    if (run.holds(ms)) ms = run.last + 1;
  }
  return ms;
}

}  // namespace

FacadeResult<std::string> engine_create_session(
    Kernel& kernel, const std::string& agent_pid, std::optional<std::string> label,
    absl::FunctionRef<void(std::string_view id)> ready) {
  // The clock is read once and kept, because the same value later marks where the run of taken ids
  // begins.
  const int64_t now_ms = now_millis();
  const int64_t ms = first_free_session_ms(kernel, now_ms);
  // The id is copied into the payload below and not moved, since this string is also the one
  // returned on success.
  std::string id = session_id_text(ms);
  ready(id);
  const SyscallResult result =
      send_request(kernel, KernelOperation::SessionCreate,
                   payload::SessionCreate{id, std::move(label), std::nullopt}, agent_pid,
                   "create session");
  // A failed request returns before the run is updated, so the run does not claim an id that no
  // session received.
  if (result.outcome != AuditOutcome::Success)
    return FacadeResult<std::string>::failure(outcome_and_error(result));
  // Every id from `now_ms` to `ms` is now taken: those before `ms` were found
  // taken, in the run or by probing.
  const SessionIdRun& run = kernel.session_id_run();
  // With a run of 1000 to 1004, a clock of 1002 and a new id at 1005, the run becomes 1000 to
  // 1005. With a clock of 2000 and that id free, it is replaced by 2000 to 2000. Ids of a replaced
  // run are still found by probing the session table, so dropping it costs lookups, not
  // uniqueness.
  kernel.set_session_id_run({run.holds(now_ms) ? run.first : now_ms, ms});
  return FacadeResult<std::string>::success(std::move(id));
}

}  // namespace qel
