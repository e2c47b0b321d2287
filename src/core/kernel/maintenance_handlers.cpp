// GarbageCollect, IndexRebuild and IntegrityCheck: care of the packet store
// as a whole.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/packet_identity.h"

namespace qel {
namespace {

// The entries of a text-keyed table in byte order of their keys, so that
// what is reported from them does not depend on the table's layout.
template <class Map>
std::vector<const typename Map::value_type*> by_key(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& item : map) out.push_back(&item);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

}  // namespace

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
  packets_.for_each([&](const PacketTable::Entry& entry) {
    if (entry.sealed()) return;
    Cid cid = entry.cid();
    if (!referenced.contains(cid)) victims.push_back(std::move(cid));
  });
  PreparedRemoval removal = prepare_removal(victims);
  const uint64_t count = victims.size();
  PreparedAudit audit = prepare_finish(request, "collected:" + std::to_string(count),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::count(count),
                [&]() noexcept { commit(std::move(removal)); });
}

SyscallResult Kernel::handle_index_rebuild(SyscallRequest& request,
                                           MonoInstant start) {
  // Both indexes are built apart, as the tables they replace were sized,
  // and swapped in whole. The lists follow the order in which the packets
  // were first stored.
  TextMap<CidList> namespaces(namespace_index_.bucket_count());
  TextMap<CidList> sessions(session_index_.bucket_count());
  packets_.for_each([&](const PacketTable::Entry& entry) {
    const Cid cid = entry.cid();
    if (const std::string* ns = packets_.namespace_of(entry))
      namespaces[*ns].push_back_unique(cid);
    if (const std::string* id = packets_.session_of(entry))
      sessions[*id].push_back_unique(cid);
  });
  const uint64_t count = packets_.size();
  PreparedAudit audit = prepare_finish(request, "indexed:" + std::to_string(count),
                                       AuditOutcome::Success, std::nullopt);
  // The old indexes are dropped with the locals, after the commit.
  return commit(std::move(audit), start, SyscallValue::count(count), [&]() noexcept {
    namespace_index_.swap(namespaces);
    session_index_.swap(sessions);
  });
}

SyscallResult Kernel::handle_integrity_check(SyscallRequest& request,
                                             MonoInstant start) {
  std::vector<std::string> findings;
  const auto missing = [this](const Cid& cid) { return !packets_.contains(cid); };

  for (const auto* item : by_key(sessions_))
    for (const auto& [id, session] = *item; const Cid& cid : session.packet_cids)
      if (missing(cid))
        findings.push_back("Session " + id + " references missing packet " +
                           cid.to_string());

  for (const auto* item : by_key(namespace_index_))
    for (const auto& [ns, list] = *item; const Cid& cid : list)
      if (missing(cid))
        findings.push_back("Namespace " + ns + " index references missing packet " +
                           cid.to_string());

  packets_.for_each([&](const PacketTable::Entry& entry) {
    const Cid cid = entry.cid();
    const KernelResult<Cid> recomputed =
        identify_stored_packet(packets_.packet_of(entry, cid), entry.identified_tier());
    if (recomputed && recomputed.value() != cid)
      findings.push_back("Packet " + cid.to_string() +
                         " CID mismatch: stored vs recomputed");
  });

  for (const auto* item : by_key(session_index_))
    for (const auto& [id, list] = *item; const Cid& cid : list)
      if (missing(cid))
        findings.push_back("Session index " + id + " references missing packet " +
                           cid.to_string());

  // A namespace list never holds an identifier twice (CidList refuses
  // repeats), so no "Namespace {} index has duplicate CID {}" can arise.

  for (const auto* item : by_key(agents_))
    for (const auto& [pid, agent] = *item; const std::string& id : agent.active_sessions)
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
