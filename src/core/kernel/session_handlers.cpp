// SessionCreate, SessionClose and SessionCompress.
#include "core/kernel/kernel.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/make_room.h"

namespace qel {

// A taken id fails the call, while an unknown parent does not: the session then keeps the parent
// id it was given, but no child list names it.
SyscallResult Kernel::handle_session_create(SyscallRequest& request,
                                            MonoInstant start) {
  auto* args = request.payload.get_if<payload::SessionCreate>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for SessionCreate");

  // Replacing a live session would drop its packet list, children and
  // compression record. A new session is made apart under the id, with
  // room in the table, through the same lookup.
  auto filed = entry_to_file(sessions_, std::move(args->session_id));
  if (!filed.made()) {
    return finish(request, start, args->session_id, AuditOutcome::Failed,
                  "Session " + args->session_id + " already exists",
                  SyscallValue::error("Session already exists"));
  }

  // Refers to the key inside the new entry, because args->session_id was handed over to that entry
  // above.
  const std::string& id = filed.key();
  AgentControlBlock& caller = caller_of(request);
  const int64_t now_ms = now();
  // Assigns the whole envelope, so the label and the parent id must be set after it or they would
  // be overwritten.
  SessionEnvelope& session = filed.value() =
      SessionEnvelope::create(id, caller.agent_pid, caller.namespace_, now_ms);
  session.label = std::move(args->label);
  session.parent_session_id = std::move(args->parent_session_id);
  // Everything the session adds is made first: its texts, room in the
  // lists that name it and its audit entry. Adding the session then either
  // fails with the kernel as it was or completes.
  std::vector<std::string>* siblings = nullptr;
  // The new session is not in the table yet, so one that names itself as parent ("s1" under "s1")
  // finds nothing here and does not become its own child. The pointer leads into the parent's
  // record, which must stay in place until the commit.
  if (session.parent_session_id) {
    if (auto parent = sessions_.find(*session.parent_session_id);
        parent != sessions_.end())
      siblings = &parent->second.child_session_ids;
  }
  // Copied now because the commit step is noexcept: with this string and the room below, push_back
  // there only moves and allocates nothing.
  std::string as_child = siblings != nullptr ? id : std::string();
  if (siblings != nullptr) make_room_for(*siblings);
  TextList::PreparedPush as_active = caller.active_sessions.prepare_push(id);
  SyscallValue value = SyscallValue::session_id(id);
  PreparedAudit audit = prepare_finish(request, id, AuditOutcome::Success, std::nullopt);
  // An exception inside this step would end the process, so work that can fail belongs above it.
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    filed.file();
    if (siblings != nullptr) siblings->push_back(std::move(as_child));
    caller.active_sessions.commit(std::move(as_active));
    // The same clock reading as the session's creation, so the two times agree.
    caller.last_active_at = now_ms;
  });
}

// Closing marks the session as ended and keeps its record in the table, so its id stays taken and
// a later create with that id fails.
SyscallResult Kernel::handle_session_close(SyscallRequest& request,
                                           MonoInstant start) {
  const auto* args = request.payload.get_if<payload::SessionClose>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for SessionClose");

  const int64_t now_ms = now();
  const auto session = sessions_.find(args->session_id);
  if (session == sessions_.end()) {
    return finish(request, start, args->session_id, AuditOutcome::Failed,
                  "Session " + args->session_id + " not found",
                  SyscallValue::error("Session not found"));
  }
  // A repeated close is reported as skipped and returns before the commit, so the first end time
  // is kept and the caller's activity time does not move.
  if (session->second.ended_at) {
    return finish(request, start, args->session_id, AuditOutcome::Skipped,
                  "Session already closed", SyscallValue::none());
  }
  SyscallValue value = SyscallValue::session_id(args->session_id);
  PreparedAudit audit =
      prepare_finish(request, args->session_id, AuditOutcome::Success, std::nullopt);
  AgentControlBlock& caller = caller_of(request);
  // The step uses the iterator found above, so nothing in between may remove the session.
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    session->second.ended_at = now_ms;
    caller.active_sessions.erase(args->session_id);
    caller.last_active_at = now_ms;
  });
}

// Replaces the session's packet list with the summary given in the request. The identifiers of the
// packets move to the compression record, which stays with the session.
SyscallResult Kernel::handle_session_compress(SyscallRequest& request,
                                              MonoInstant start) {
  auto* args = request.payload.get_if<payload::SessionCompress>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for SessionCompress");

  const int64_t now_ms = now();
  const auto found = sessions_.find(args->session_id);
  if (found == sessions_.end()) {
    return finish(request, start, args->session_id, AuditOutcome::Failed,
                  "Session " + args->session_id + " not found",
                  SyscallValue::error("Session not found"));
  }
  SessionEnvelope& session = found->second;
  // Counts only the packets listed since the last compression. Compressing 4 packets, then 2 later
  // ones, gives an original_count of 2 the second time, a ratio of 0.5 and 6 evicted identifiers.
  const uint64_t count = session.packet_cids.size();

  CompressionMeta meta;
  meta.algorithm = std::move(args->algorithm);
  meta.original_count = count;
  meta.compressed_count = 1;
  // Identifiers evicted by earlier compressions stay named, earlier first,
  // so no compressed packet loses its last reference. The record is made
  // whole (the earlier identifiers copied) before the session changes.
  const std::size_t earlier = session.compression ? session.compression->evicted_cids.size() : 0;
  meta.evicted_cids.reserve(earlier + session.packet_cids.size());
  if (session.compression)
    meta.evicted_cids.insert(meta.evicted_cids.end(), session.compression->evicted_cids.begin(),
                             session.compression->evicted_cids.end());
  meta.evicted_cids.insert(meta.evicted_cids.end(), session.packet_cids.begin(),
                           session.packet_cids.end());
  // An empty session divides by nothing and gets the ratio 1.
  meta.ratio = count == 0 ? 1.0f : 1.0f / static_cast<float>(count);
  meta.compressed_at = now_ms;
  meta.compressor_agent = request.agent_pid;

  SyscallValue value = SyscallValue::session_id(args->session_id);
  PreparedAudit audit =
      prepare_finish(request, args->session_id, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    session.summary = std::move(args->summary);
    session.compression = std::move(meta);
    // The list was copied into the record, not moved, so a failure before the commit leaves it
    // intact; here it can be dropped.
    session.packet_cids.clear();
  });
}

}  // namespace qel
