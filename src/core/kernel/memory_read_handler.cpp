// MemRead: one packet by identifier, for a caller that may read its
// namespace through its own lists, a grant or a mount.
#include <algorithm>

#include "core/kernel/kernel.h"
#include "core/kernel/mount_filter.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {
namespace {

// A live read grant of `grantee` on a namespace above `ns`: `ns` itself is
// looked up by the caller, so only the proper prefixes ending before a "/"
// are candidates. Grants are stored under canonical paths.
bool has_prefix_grant(const AccessGrantTable& grants, std::string_view grantee,
                      std::string_view ns, int64_t now) {
  const AccessGrantTable::Namespaces* mine = grants.grants_of(grantee);
  if (mine == nullptr) return false;
  for (std::size_t slash = ns.find('/'); slash != std::string_view::npos;
       slash = ns.find('/', slash + 1)) {
    const auto it = mine->find(ns.substr(0, slash));
    if (it != mine->end() && it->second.read && !it->second.expired_at(now))
      return true;
  }
  return false;
}

}  // namespace

SyscallResult Kernel::handle_mem_read(SyscallRequest& request,
                                      MonoInstant start) {
  const auto* args = request.payload.get_if<payload::MemRead>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for MemRead");
  const Cid cid = args->cid;
  std::string cid_text = cid.to_string();

  const PacketTable::Entry* stored = packets_.find(cid);
  if (stored == nullptr) {
    return finish(request, start, cid_text, AuditOutcome::Failed,
                  "Packet " + cid_text + " not found",
                  SyscallValue::error("Not found"));
  }
  static const std::string kNoNamespace;
  // Nothing below changes the stored packets, so the text can be read in
  // place.
  const std::string* stored_ns = packets_.namespace_of(*stored);
  const std::string& ns = stored_ns != nullptr ? *stored_ns : kNoNamespace;
  const int64_t now_ms = now();

  AgentControlBlock& caller = caller_of(request);
  const bool own_or_listed =
      ns == caller.namespace_ || caller.readable_namespaces.contains(ns);

  bool exact_grant = false;
  bool lapsed = false;
  if (const AccessGrantEntry* grant = access_grants_.find(caller.agent_pid, ns)) {
    if (grant->expired_at(now_ms))
      lapsed = true;
    else
      exact_grant = grant->read;
  }
  // A lapsed grant is dropped when its grantee meets it, together with the
  // namespace in the grantee's lists, whatever the read's outcome.
  const auto drop_lapsed = [&]() noexcept {
    if (!lapsed) return;
    access_grants_.erase(caller.agent_pid, ns);
    caller.readable_namespaces.erase(ns);
    caller.writable_namespaces.erase(ns);
  };

  const NamespaceMount* mount = covering_mount(caller.namespace_mounts, ns);
  const bool mount_grants = mount != nullptr && mount->mode != MountMode::Execute;

  if (!own_or_listed && !exact_grant && !mount_grants &&
      !has_prefix_grant(access_grants_, caller.agent_pid, ns, now_ms)) {
    SyscallValue refused = SyscallValue::error("Namespace read denied");
    PreparedAudit audit =
        prepare_finish(request, cid_text, AuditOutcome::Denied,
                       "Agent " + caller.agent_pid + " lacks read access to namespace " + ns);
    return commit(std::move(audit), start, std::move(refused), drop_lapsed);
  }

  // The caller gets its own copy of the packet, built once from the stored
  // form in the result; a covering mount's filters apply to it whatever
  // granted the read.
  SyscallValue value = SyscallValue::packet_filled(
      [&](MemPacket& packet) { packets_.packet_into(packet, *stored, cid); });
  if (mount_grants && !mount_accepts(*mount, *value.as_packet())) {
    SyscallValue refused = SyscallValue::error("Mount filter denied");
    PreparedAudit audit =
        prepare_finish(request, cid_text, AuditOutcome::Denied,
                       "Packet " + cid_text + " filtered by mount for namespace " + ns);
    return commit(std::move(audit), start, std::move(refused), drop_lapsed);
  }
  // The returned entry names a namespace read across agents (the log's
  // copy does not); its text is made before anything changes.
  std::optional<std::string> cross_agent_reason;
  if (ns != caller.namespace_) cross_agent_reason = "cross_agent_read:src_ns=" + ns;
  PreparedAudit audit =
      prepare_finish(request, std::move(cid_text), AuditOutcome::Success, std::nullopt);
  // The caller was last active at the time its entry records.
  const int64_t active_at = audit.entry().timestamp;
  SyscallResult result = commit(std::move(audit), start, std::move(value), [&]() noexcept {
    drop_lapsed();
    caller.last_active_at = active_at;
  });
  if (cross_agent_reason) result.audit.reason = std::move(cross_agent_reason);
  return result;
}

}  // namespace qel
