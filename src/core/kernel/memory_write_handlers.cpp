// MemAlloc and MemWrite: the caller's region settings and the storing of
// one packet under its content identifier.
#include <algorithm>

#include "core/kernel/kernel.h"
#include "core/kernel/mount_filter.h"
#include "core/kernel/namespace_path.h"
#include "core/kernel/saturating.h"
#include "core/kernel/syscall_payloads.h"
#include "core/records/memory/record_cid.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

}  // namespace

SyscallResult Kernel::handle_mem_alloc(SyscallRequest& request,
                                       MonoInstant start) {
  const auto* args = request.payload.get_if<payload::MemAlloc>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for MemAlloc");

  AgentControlBlock& caller = caller_of(request);
  PreparedAudit audit =
      prepare_finish(request, caller.agent_pid, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    MemoryRegion& region = caller.memory_region;
    region.quota_packets = args->quota_packets;
    region.quota_tokens = args->quota_tokens;
    region.quota_bytes = args->quota_bytes;
    region.eviction_policy = args->eviction_policy;
  });
}

SyscallResult Kernel::handle_mem_write(SyscallRequest& request,
                                       MonoInstant start) {
  auto* args = request.payload.get_if<payload::MemWrite>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for MemWrite");

  AgentControlBlock& caller = caller_of(request);
  MemPacket& packet = args->packet;

  const std::string& given = packet.namespace_ ? *packet.namespace_ : caller.namespace_;
  NormalizedNamespace normalized = normalize_namespace(given);
  if (auto* bad = std::get_if<NamespacePathError>(&normalized)) {
    std::string message = "Invalid namespace: " + bad->message;
    return finish(request, start, given, AuditOutcome::Denied, message,
                  SyscallValue::error(message));
  }
  std::string ns = std::move(std::get<std::string>(normalized));

  const bool listed_writable =
      ns == caller.namespace_ || caller.writable_namespaces.contains(ns);
  const NamespaceMount* mount = covering_mount(caller.namespace_mounts, ns);
  const bool may_write =
      mount != nullptr ? mount->mode == MountMode::ReadWrite || listed_writable
                       : listed_writable;
  if (!may_write) {
    std::string message = "Agent " + caller.agent_pid +
                          " lacks write access to namespace " + ns;
    return finish(request, start, std::move(ns), AuditOutcome::Denied,
                  std::move(message),
                  SyscallValue::error("Namespace write denied"));
  }

  const MemoryRegion& region = caller.memory_region;
  if (region.sealed ||
      (region.quota_packets > 0 && region.used_packets >= region.quota_packets)) {
    return finish(request, start, std::nullopt, AuditOutcome::Denied,
                  "Memory region at capacity or sealed",
                  SyscallValue::error("Region at capacity"));
  }
  if (!region.protection.write) {
    return finish(request, start, std::nullopt, AuditOutcome::Denied,
                  "Memory region write-protected",
                  SyscallValue::error("Write-protected"));
  }

  // The packet is identified, stored and indexed under the canonical path,
  // and always identified with the default identifier in its own slot, so
  // the identifier can be recomputed from the stored packet.
  packet.namespace_ = std::move(ns);
  packet.index.ts = now();
  packet.index.packet_cid = Cid();
  const KernelResult<Cid> identity = compute_cid(packet);
  if (!identity) return identity_failed(request, start, identity.error());
  const Cid cid = identity.value();
  packet.index.packet_cid = cid;

  std::optional<std::string> session_id = packet.session_id;
  const MemoryTier tier = packet.tier;
  // Room is made for everything the write adds (the audit entry, the
  // packet's place in its lists and its session's) before the packet is
  // stored; storing it either fails with the kernel as it was or completes.
  PreparedAudit audit =
      prepare_finish(request, cid.to_string(), AuditOutcome::Success, std::nullopt);
  SessionEnvelope* session = nullptr;
  if (session_id) {
    if (auto found = sessions_.find(*session_id); found != sessions_.end()) {
      session = &found->second;
      make_room_for(session->packet_cids);
    }
  }
  PreparedStore store = prepare_store(cid, std::move(packet), caller.agent_pid, tier);
  // The caller was last active at the time its entry records.
  const int64_t active_at = audit.entry().timestamp;
  return commit(std::move(audit), start, SyscallValue::cid(cid), [&]() noexcept {
    commit(std::move(store));
    if (session != nullptr) session->packet_cids.push_back(cid);
    caller.total_packets = saturating_add<uint64_t>(caller.total_packets, 1);
    caller.last_active_at = active_at;
  });
}

}  // namespace qel
