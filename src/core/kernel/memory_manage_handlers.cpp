// MemEvict, MemPromote/MemDemote, MemClear and MemSeal: removing, moving
// and sealing stored packets.
#include <algorithm>
#include <unordered_set>

#include "core/kernel/kernel.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {
namespace {

// Whether the caller may remove or seal packets of `ns`: its own namespace
// or one it may write.
bool manages(const AgentControlBlock& agent, std::string_view ns) {
  // Mounts are not consulted: a ReadWrite mount, which is enough for `handle_mem_write`, does not
  // count here.
  return ns == agent.namespace_ || agent.writable_namespaces.contains(ns);
}

// The view borrows the table's own string, so it must not be used after the entry is removed. A
// packet without a namespace reads as an empty path.
std::string_view namespace_of(const PacketTable& table, const PacketTable::Entry& entry) {
  const std::string* ns = table.namespace_of(entry);
  return ns != nullptr ? std::string_view(*ns) : std::string_view();
}

}  // namespace

// Chooses victims first and removes them in one step at the end. Listed identifiers take
// precedence and `count` is then ignored; without them, the oldest `count` unsealed packets of the
// caller's own namespace go. Listed packets that are unknown, sealed or not manageable are skipped
// without an error, so the returned count can be lower than the number asked for.
SyscallResult Kernel::handle_mem_evict(SyscallRequest& request,
                                       MonoInstant start) {
  const auto* args = request.payload.get_if<payload::MemEvict>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const AgentControlBlock& caller = caller_of(request);
  // This flag refuses the whole call, including listed packets of other namespaces.
  // `handle_mem_seal` without identifiers clears it.
  if (!caller.memory_region.protection.evict) {
    return finish(request, start, std::nullopt, AuditOutcome::Denied,
                  "Memory region eviction-protected",
                  SyscallValue::error("Eviction-protected"));
  }

  std::vector<Cid> victims;
  if (!args->cids.empty()) {
    // Repeats are dropped so that each packet is removed and counted once: the list A, A, B gives
    // two victims.
    std::unordered_set<Cid> chosen;
    for (const Cid& cid : args->cids) {
      if (chosen.contains(cid)) continue;
      const PacketTable::Entry* entry = packets_.find(cid);
      if (entry == nullptr || entry->sealed()) continue;
      if (!manages(caller, namespace_of(packets_, *entry))) continue;
      chosen.insert(cid);
      victims.push_back(cid);
    }
  } else if (const auto list = namespace_index_.find(caller.namespace_);
             list != namespace_index_.end()) {
    // The oldest by write time; equal times keep their list order.
    std::vector<std::pair<int64_t, Cid>> candidates;
    // Sealed packets are left out before the cut, so they do not use up places in `count`.
    for (const Cid& cid : list->second) {
      const PacketTable::Entry* entry = packets_.find(cid);
      if (entry == nullptr || entry->sealed()) continue;
      candidates.emplace_back(entry->stored().ts(), cid);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The comparison is made in 64 bits and the result never exceeds the candidates: a count of 5
    // with 3 candidates takes 3, and a count of 0 takes none.
    const std::size_t take =
        static_cast<std::size_t>(std::min<uint64_t>(args->count, candidates.size()));
    for (std::size_t i = 0; i < take; ++i) victims.push_back(candidates[i].second);
  }

  // The removal and the audit entry are prepared while nothing has changed yet. The `noexcept`
  // closure then only applies the removal, through the `commit` overload for prepared removals. An
  // empty victim list still succeeds, as "evicted:0".
  PreparedRemoval removal = prepare_removal(victims);
  const uint64_t count = victims.size();
  PreparedAudit audit = prepare_finish(request, "evicted:" + std::to_string(count),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::count(count),
                [&]() noexcept { commit(std::move(removal)); });
}

// Promotion and demotion are the same operation: the payload names the target tier, and neither
// handler compares it with the current one.
SyscallResult Kernel::handle_mem_promote(SyscallRequest& request,
                                         MonoInstant start) {
  return handle_mem_tier_change(request, start);
}

SyscallResult Kernel::handle_mem_demote(SyscallRequest& request,
                                        MonoInstant start) {
  return handle_mem_tier_change(request, start);
}

// Looks the packet up once and keeps the entry pointer until the commit step, so nothing in
// between may remove or relocate that entry. A sealed packet is Denied, a missing one Failed.
SyscallResult Kernel::handle_mem_tier_change(SyscallRequest& request,
                                             MonoInstant start) {
  const auto* args = request.payload.get_if<payload::MemTierChange>();
  if (args == nullptr)
    return invalid_payload(request, start, "Invalid payload for tier change");

  const std::string cid_text = args->cid.to_string();
  PacketTable::Entry* entry = packets_.find(args->cid);
  if (entry != nullptr && entry->sealed()) {
    return finish(request, start, cid_text, AuditOutcome::Denied,
                  "Cannot change tier of sealed packet",
                  SyscallValue::error("Packet is sealed"));
  }
  if (entry == nullptr) {
    return finish(request, start, cid_text, AuditOutcome::Failed,
                  "Packet not found", SyscallValue::error("Not found"));
  }
  PreparedAudit audit = prepare_finish(request, cid_text, AuditOutcome::Success, std::nullopt);
  // The packet keeps the identifier it was stored under.
  return commit(std::move(audit), start, SyscallValue::cid(args->cid),
                [&]() noexcept { packets_.set_tier(*entry, args->tier); });
}

// Removes the unsealed packets of the caller's own namespace. The payload is not read, and a
// caller with no index list succeeds with a count of 0.
SyscallResult Kernel::handle_mem_clear(SyscallRequest& request,
                                       MonoInstant start) {
  const AgentControlBlock& caller = caller_of(request);
  std::vector<Cid> victims;
  const auto list = namespace_index_.find(caller.namespace_);
  if (list != namespace_index_.end()) {
    for (const Cid& cid : list->second)
      if (const PacketTable::Entry* entry = packets_.find(cid); entry && !entry->sealed())
        victims.push_back(cid);
  }
  PreparedRemoval removal = prepare_removal(victims);
  const uint64_t count = victims.size();
  PreparedAudit audit = prepare_finish(request, "cleared:" + std::to_string(count),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::count(count), [&]() noexcept {
    commit(std::move(removal));
    // The caller's list keeps only its sealed packets.
    if (list != namespace_index_.end())
      list->second.erase_if([this](const Cid& cid) {
        // Identifiers whose packet is missing are dropped as well, though they were not counted.
        // With A sealed, B unsealed and C missing, the count is 1 and the list keeps A.
        const PacketTable::Entry* entry = packets_.find(cid);
        return entry == nullptr || !entry->sealed();
      });
  });
}

// Works in two modes. With identifiers it seals those the caller manages and leaves the region
// alone; without any it seals the caller's whole namespace and closes the region too.
SyscallResult Kernel::handle_mem_seal(SyscallRequest& request,
                                      MonoInstant start) {
  const auto* args = request.payload.get_if<payload::MemSeal>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  AgentControlBlock& caller = caller_of(request);
  // The packets are counted and the audit entry made first; sealing them
  // allocates nothing.
  const auto sealable = [&](const Cid& cid) {
    // Runs once for the count and again while sealing, so its answer must not change in between,
    // or the reported count would be off. Already sealed packets pass and are counted.
    const PacketTable::Entry* entry = packets_.find(cid);
    return entry != nullptr && manages(caller, namespace_of(packets_, *entry));
  };
  const auto list = namespace_index_.find(caller.namespace_);
  uint64_t count = 0;
  if (!args->cids.empty()) {
    // An identifier listed twice counts twice.
    count = static_cast<uint64_t>(std::count_if(args->cids.begin(), args->cids.end(), sealable));
  } else if (list != namespace_index_.end()) {
    // Every listed identifier counts, sealed or not. A caller without a list gets 0, yet its
    // region is still closed below.
    count = list->second.size();
  }
  PreparedAudit audit = prepare_finish(request, "sealed:" + std::to_string(count),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::count(count), [&]() noexcept {
    if (!args->cids.empty()) {
      for (const Cid& cid : args->cids)
        if (sealable(cid)) packets_.seal(cid);
      return;
    }
    // From here on `handle_mem_write` refuses the caller's writes and `handle_mem_evict` its
    // evictions. `handle_mem_alloc` changes quotas and the eviction policy but does not reopen the
    // region.
    MemoryRegion& region = caller.memory_region;
    region.sealed = true;
    region.protection.write = false;
    region.protection.evict = false;
    if (list != namespace_index_.end())
      for (const Cid& cid : list->second) packets_.seal(cid);
  });
}

}  // namespace qel
