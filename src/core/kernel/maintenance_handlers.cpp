// GarbageCollect, IndexRebuild and IntegrityCheck: care of the packet store
// as a whole.
#include <unordered_set>

#include "core/kernel/kernel.h"
#include "core/kernel/packet_identity.h"

namespace qel {

SyscallResult Kernel::handle_garbage_collect(SyscallRequest& request,
                                             MonoInstant start) {
  // A packet is kept while a session lists it, a session's compression
  // record names it, or it is sealed.
  std::unordered_set<Cid> referenced;
  for (const auto& [id, session] : sessions_) {
    referenced.insert(session.packet_cids.begin(), session.packet_cids.end());
    if (session.compression)
      referenced.insert(session.compression->evicted_cids.begin(),
                        session.compression->evicted_cids.end());
  }
  std::vector<Cid> victims;
  for (const auto& [cid, packet] : packets_)
    if (!referenced.contains(cid) && !sealed_.contains(cid)) victims.push_back(cid);
  remove_packets(victims);

  const uint64_t count = victims.size();
  return finish(request, start, "collected:" + std::to_string(count),
                AuditOutcome::Success, std::nullopt, SyscallValue::count(count));
}

SyscallResult Kernel::handle_index_rebuild(SyscallRequest& request,
                                           MonoInstant start) {
  namespace_index_.clear();
  session_index_.clear();
  for (const auto& [cid, packet] : packets_) {
    if (packet.namespace_) namespace_index_[*packet.namespace_].push_back_unique(cid);
    if (packet.session_id) session_index_[*packet.session_id].push_back_unique(cid);
  }
  const uint64_t count = packets_.size();
  return finish(request, start, "indexed:" + std::to_string(count),
                AuditOutcome::Success, std::nullopt, SyscallValue::count(count));
}

SyscallResult Kernel::handle_integrity_check(SyscallRequest& request,
                                             MonoInstant start) {
  std::vector<std::string> findings;
  const auto missing = [this](const Cid& cid) { return !packets_.contains(cid); };

  for (const auto& [id, session] : sessions_)
    for (const Cid& cid : session.packet_cids)
      if (missing(cid))
        findings.push_back("Session " + id + " references missing packet " +
                           cid.to_string());

  for (const auto& [ns, list] : namespace_index_)
    for (const Cid& cid : list)
      if (missing(cid))
        findings.push_back("Namespace " + ns + " index references missing packet " +
                           cid.to_string());

  for (const auto& [cid, packet] : packets_) {
    const auto origin = packet_origins_.find(cid);
    const MemoryTier tier =
        origin != packet_origins_.end() ? origin->second.identified_tier : packet.tier;
    const KernelResult<Cid> recomputed = identify_stored_packet(packet, tier);
    if (recomputed && recomputed.value() != cid)
      findings.push_back("Packet " + cid.to_string() +
                         " CID mismatch: stored vs recomputed");
  }

  for (const auto& [id, list] : session_index_)
    for (const Cid& cid : list)
      if (missing(cid))
        findings.push_back("Session index " + id + " references missing packet " +
                           cid.to_string());

  // A namespace list never holds an identifier twice (CidList refuses
  // repeats), so no "Namespace {} index has duplicate CID {}" can arise.

  for (const auto& [pid, agent] : agents_)
    for (const std::string& id : agent.active_sessions)
      if (!sessions_.contains(id))
        findings.push_back("Agent " + pid + " references missing session " + id);

  const std::string target = "errors:" + std::to_string(findings.size());
  if (findings.empty()) {
    return finish(request, start, target, AuditOutcome::Success, std::nullopt,
                  SyscallValue::boolean(true));
  }
  std::string joined;
  for (const std::string& finding : findings) {
    if (!joined.empty()) joined += "; ";
    joined += finding;
  }
  return finish(request, start, target, AuditOutcome::Failed, std::move(joined),
                SyscallValue::boolean(false));
}

}  // namespace qel
