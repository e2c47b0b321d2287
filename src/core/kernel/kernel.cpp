// Construction, accessors, policy installation and the packet store's
// bookkeeping shared by the memory handlers.
#include "core/kernel/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/kernel/saturating.h"
#include "core/sync/make_room.h"

namespace qel {

std::size_t Kernel::RateKeyHash::operator()(const RateKey& key) const noexcept {
  const std::size_t a = std::hash<std::string>{}(key.first);
  const std::size_t b = std::hash<std::string>{}(key.second);
  // Shifting `a` into the sum makes the mix depend on order, so swapping the two halves generally
  // gives another hash. A plain XOR of `a` and `b` would give 0 for every key whose halves are
  // equal.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

Kernel::Kernel() : Kernel(std::make_shared<SystemClock>()) {}

Kernel::Kernel(std::shared_ptr<KernelClock> clock) : clock_(std::move(clock)) {}

// Checks before it touches the map, so a refused policy leaves the one already installed for the
// role in force. A limit of 0 is accepted.
std::optional<KernelError> Kernel::install_policy(ExecutionPolicy policy) {
  const double cost_limit = policy.budget.max_cost_per_session_usd;
  std::string role = to_string(policy.role);
  // The finiteness test is what catches NaN, for which `cost_limit < 0` is false.
  if (!std::isfinite(cost_limit) || cost_limit < 0) {
    return KernelError::invalid_state(
        "cost limit of the policy for role " + role +
        " must be a finite, non-negative number");
  }
  policies_.insert_or_assign(std::move(role), std::move(policy));
  return std::nullopt;
}

const AgentControlBlock* Kernel::get_agent(std::string_view pid) const {
  const auto it = agents_.find(pid);
  return it == agents_.end() ? nullptr : &it->second;
}

std::optional<MemPacket> Kernel::get_packet(const Cid& cid) const {
  const PacketTable::Entry* entry = packets_.find(cid);
  if (entry == nullptr) return std::nullopt;
  return packets_.packet_of(*entry, cid);
}

// The pointers lead into `packets` itself, so they hold only while that vector lives and is not
// resized. A temporary passed here must outlast the use of the result.
std::vector<const MemPacket*> pointers_to(const std::vector<MemPacket>& packets) {
  std::vector<const MemPacket*> out;
  out.reserve(packets.size());
  for (const MemPacket& packet : packets) out.push_back(&packet);
  return out;
}

namespace {

const CidList* list_of(const Kernel::TextMap<CidList>& index, std::string_view key) {
  const auto list = index.find(key);
  return list == index.end() ? nullptr : &list->second;
}

// A null `list`, meaning a key with no index entry, gives an empty result, just as a list with no
// packets does.
std::vector<MemPacket> packets_of(const PacketTable& table, const CidList* list,
                                  std::size_t limit) {
  std::vector<MemPacket> out;
  if (list == nullptr) return out;
  // Bounded by the list's size because the callers without a limit pass SIZE_MAX, which could not
  // be reserved.
  out.reserve(std::min(limit, list->size()));
  for (const Cid& cid : *list) {
    // Tested before the lookup, so a limit of 0 copies nothing and no packet past the limit is
    // looked up.
    if (out.size() >= limit) break;
    if (const PacketTable::Entry* entry = table.find(cid))
      out.push_back(table.packet_of(*entry, cid));
  }
  return out;
}

}  // namespace

std::vector<MemPacket> Kernel::packets_in_session(std::string_view id) const {
  return packets_of(packets_, list_of(session_index_, id), SIZE_MAX);
}

std::vector<MemPacket> Kernel::packets_in_namespace(std::string_view ns) const {
  return packets_of(packets_, list_of(namespace_index_, ns), SIZE_MAX);
}

std::vector<MemPacket> Kernel::packets_in_session(std::string_view id,
                                                  std::size_t limit) const {
  return packets_of(packets_, list_of(session_index_, id), limit);
}

std::vector<MemPacket> Kernel::packets_in_namespace(std::string_view ns,
                                                    std::size_t limit) const {
  return packets_of(packets_, list_of(namespace_index_, ns), limit);
}

// A list only ever names stored packets (removal purges the lists and a
// rebuild starts from the table), so its size is the count.
std::size_t Kernel::namespace_packet_count(std::string_view ns) const {
  const CidList* list = list_of(namespace_index_, ns);
  return list == nullptr ? 0 : list->size();
}

Kernel::PreparedStore Kernel::prepare_store(const Cid& cid, MemPacket&& packet,
                                            const std::string& writer_pid,
                                            MemoryTier identified_tier) {
  // A list that a packet already stored is in takes it through a unique
  // append, which may index the list first; the lists name only stored
  // packets, so a packet new to the table is appended without a search.
  const bool unique = packets_.contains(cid);
  // Reads the key from the packet and readies one append. A packet without that key gets none, and
  // `to` stays empty.
  const auto prepare_append = [&](TextMap<CidList>& index, const std::optional<std::string>& key,
                                  std::optional<PreparedStore::ListAppend>& to) {
    if (!key) return;
    auto list = entry_to_file(index, *key);
    // The search is needed only when the packet is already stored and the key already has a list.
    // A packet first stored under namespace A and now under B may or may not be in B's list, while
    // a list just made for B cannot hold it.
    CidList::PreparedAppend append = list.value().prepare_append(cid, unique && !list.made());
    to.emplace(std::move(list), std::move(append));
  };
  std::optional<PreparedStore::ListAppend> to_namespace;
  std::optional<PreparedStore::ListAppend> to_session;
  // Both appends are prepared before the packet is moved into the table's insert below, since they
  // read its namespace and session from it.
  prepare_append(namespace_index_, packet.namespace_, to_namespace);
  prepare_append(session_index_, packet.session_id, to_session);
  PreparedStore prepared(
      packets_.prepare_insert_or_assign(cid, std::move(packet), writer_pid, identified_tier));
  prepared.to_namespace = std::move(to_namespace);
  prepared.to_session = std::move(to_session);
  // A writer that is not a registered agent leaves the pointer null, and the commit then counts
  // the packet against nobody.
  if (auto writer = agents_.find(writer_pid); writer != agents_.end())
    prepared.writer = &writer->second;
  return prepared;
}

// The lists are updated even when the packet was stored before, because it may now name another
// namespace or session. Only the writer's count depends on the insert being new.
bool Kernel::commit(PreparedStore&& prepared) noexcept {
  const bool inserted = packets_.commit(std::move(prepared.insert)).second;
  const auto append = [](std::optional<PreparedStore::ListAppend>& to) {
    if (to) to->list.file().commit(std::move(to->append));
  };
  append(prepared.to_namespace);
  append(prepared.to_session);
  if (!inserted) return false;  // the same content was stored before
  if (prepared.writer != nullptr) {
    auto& used = prepared.writer->memory_region.used_packets;
    used = saturating_add<uint64_t>(used, 1);
  }
  return true;
}

// Gathers the affected keys in sets first, so a list shared by many victims is collected once. The
// result holds pointers into the agents, indexes and sessions, so those entries must stay in place
// until the commit.
Kernel::PreparedRemoval Kernel::prepare_removal(const std::vector<Cid>& cids) {
  PreparedRemoval prepared;
  prepared.victims.reserve(cids.size());
  prepared.removed.reserve(cids.size());
  // The lists that can name a packet: its namespace's, its session's and
  // its session record's.
  std::unordered_set<std::string_view> namespaces;
  std::unordered_set<std::string_view> session_ids;
  for (const Cid& cid : cids) {
    const PacketTable::Entry* entry = packets_.find(cid);
    // Passes over unknown and repeated identifiers. With {a, a, x} and x not stored, there is one
    // victim and its writer's count drops by 1, not 2.
    if (entry == nullptr || !prepared.removed.insert(cid).second) continue;
    if (const std::string* ns = packets_.namespace_of(*entry)) namespaces.insert(*ns);
    if (const std::string* id = packets_.session_of(*entry)) session_ids.insert(*id);
    uint64_t* writer_count = nullptr;
    if (auto writer = agents_.find(packets_.writer_of(*entry)); writer != agents_.end())
      writer_count = &writer->second.memory_region.used_packets;
    prepared.victims.push_back({cid, writer_count});
  }
  // An upper bound: each namespace and each session adds at most one index list.
  prepared.lists.reserve(namespaces.size() + session_ids.size());
  prepared.session_cids.reserve(session_ids.size());
  for (const std::string_view ns : namespaces)
    if (auto list = namespace_index_.find(ns); list != namespace_index_.end())
      prepared.lists.push_back(&list->second);
  for (const std::string_view id : session_ids) {
    if (auto list = session_index_.find(id); list != session_index_.end())
      prepared.lists.push_back(&list->second);
    // Looked up apart from the index, since a session identifier can have an index list, a session
    // record, both or neither.
    if (auto session = sessions_.find(id); session != sessions_.end())
      prepared.session_cids.push_back(&session->second.packet_cids);
  }
  return prepared;
}

void Kernel::commit(PreparedRemoval&& prepared) noexcept {
  for (const PreparedRemoval::Victim& victim : prepared.victims) {
    if (victim.writer_count != nullptr)
      *victim.writer_count = saturating_sub<uint64_t>(*victim.writer_count, 1);
    packets_.erase(victim.cid);
  }
  // Tests against the prepared set rather than the table, from which the packets are already gone
  // by now.
  const auto gone = [&removed = prepared.removed](const Cid& cid) {
    return removed.contains(cid);
  };
  // One pass per list however many packets go, keeping the lists naming only stored packets. A
  // list left empty keeps its key in the index and counts as 0.
  for (CidList* list : prepared.lists) list->erase_if(gone);
  for (std::vector<Cid>* cids : prepared.session_cids) std::erase_if(*cids, gone);
}

}  // namespace qel
