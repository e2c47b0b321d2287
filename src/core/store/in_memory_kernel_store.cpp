/*
 * Keeps each kind of kernel record in a map of its own and hands out copies, so callers never hold
 * references into the store. Packets live under the bytes of their CID, and a separate index lists
 * those keys per namespace; putting and deleting a packet must update both. Windows and state
 * vectors are keyed by a text and a sequence number, audit entries by time and id, which lets
 * their listings walk a sorted range. Most puts replace what was stored under the key, but
 * interference edges accumulate, and an audit entry whose key is taken is refused, the one failure
 * reported here.
 */
#include "core/store/in_memory_kernel_store.h"

#include <algorithm>

#include "core/store/store_keys.h"

namespace qel {
namespace {

// The raw bytes serve as the key, not a printable form. Building from a pair of iterators keeps
// any zero bytes, which a C string would end at.
std::string cid_key(const Cid& cid) {
  const std::vector<uint8_t> bytes = cid.to_bytes();
  return std::string(bytes.begin(), bytes.end());
}

// The key may be of another type than the map's own, such as a string_view, where the map's lookup
// accepts it. An absent key gives nullopt, not an error.
template <class Map>
std::optional<typename Map::mapped_type> find_copy(const Map& map,
                                                   const auto& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

template <class Map>
std::vector<typename Map::mapped_type> all_values(const Map& map) {
  std::vector<typename Map::mapped_type> values;
  values.reserve(map.size());
  for (const auto& [key, value] : map) values.push_back(value);
  return values;
}

// The records of exactly `text`, sn ascending.
template <class T>
std::vector<T> sequence_of_text(
    const std::map<std::pair<std::string, uint64_t>, T>& map,
    std::string_view text) {
  std::vector<T> values;
  // Sequence number 0 is the lowest key a text can have, so the walk starts at its first record
  // and stops at the first key with another text. With keys (a,2), (a,7), (b,1), asking for "a"
  // gives the records 2 and 7.
  for (auto it = map.lower_bound({std::string(text), 0});
       it != map.end() && it->first.first == text; ++it)
    values.push_back(it->second);
  return values;
}

// Overwrites any value already under the key, so putting the same record twice leaves one copy.
template <class Map, class Key>
void put_copy(Map& map, Key&& key, const typename Map::mapped_type& value) {
  map.insert_or_assign(std::forward<Key>(key), value);
}

}  // namespace

// ---- packets and the namespace index ---------------------------------------

StoreResult<void> InMemoryKernelStore::put_packet(const MemPacket& packet) {
  std::string key = cid_key(packet.index.packet_cid);
  // A packet without a namespace is listed under the empty name, and is found by listing that
  // name.
  auto& listed = namespace_index_[packet.namespace_.value_or("")];
  // Putting a packet again keeps its first place in the list and does not list it twice. The
  // search is linear in the size of the namespace.
  if (std::find(listed.begin(), listed.end(), key) == listed.end())
    listed.push_back(key);
  // The key is moved away here, so the index has to take its copy first.
  put_copy(packets_, std::move(key), packet);
  return {};
}

StoreResult<std::optional<MemPacket>> InMemoryKernelStore::get_packet(
    const Cid& cid) const {
  return find_copy(packets_, cid_key(cid));
}

StoreResult<std::vector<MemPacket>> InMemoryKernelStore::list_namespace_packets(
    std::string_view ns) const {
  std::vector<MemPacket> packets;
  const auto listed = namespace_index_.find(ns);
  if (listed == namespace_index_.end()) return packets;
  // Packets come out in the order their keys were first listed, not in key or time order.
  for (const auto& key : listed->second) {
    const auto found = packets_.find(key);
    if (found != packets_.end()) packets.push_back(found->second);
  }
  return packets;
}

StoreResult<void> InMemoryKernelStore::delete_packet(const Cid& cid) {
  const std::string key = cid_key(cid);
  packets_.erase(key);
  // Every namespace's list is searched, so the packet need not be loaded to learn where it was
  // listed. Deleting an unknown CID changes nothing and still succeeds.
  for (auto& [ns, listed] : namespace_index_) std::erase(listed, key);
  return {};
}

// ---- windows and state vectors ---------------------------------------------

StoreResult<void> InMemoryKernelStore::put_window(const RangeWindow& window) {
  // A window is identified by namespace and sn together, so the same sn may occur in several
  // namespaces.
  put_copy(windows_, std::pair(window.namespace_, window.sn), window);
  return {};
}

StoreResult<std::optional<RangeWindow>> InMemoryKernelStore::get_window(
    std::string_view ns, uint64_t sn) const {
  return find_copy(windows_, std::pair(std::string(ns), sn));
}

StoreResult<std::vector<RangeWindow>> InMemoryKernelStore::list_windows(
    std::string_view ns) const {
  return sequence_of_text(windows_, ns);
}

StoreResult<void> InMemoryKernelStore::put_state_vector(const StateVector& sv) {
  // Keyed by agent first, so that all vectors of one agent lie next to each other for
  // list_state_vectors.
  put_copy(state_vectors_, std::pair(sv.agent_pid, sv.sn), sv);
  return {};
}

StoreResult<std::optional<StateVector>> InMemoryKernelStore::get_state_vector(
    std::string_view agent_pid, uint64_t sn) const {
  return find_copy(state_vectors_, std::pair(std::string(agent_pid), sn));
}

StoreResult<std::vector<StateVector>> InMemoryKernelStore::list_state_vectors(
    std::string_view agent_pid) const {
  return sequence_of_text(state_vectors_, agent_pid);
}

// ---- interference edges ----------------------------------------------------

StoreResult<void> InMemoryKernelStore::put_interference(
    const InterferenceEdge& edge) {
  // Edges are appended without any check for repeats: putting the same edge twice stores it twice,
  // and they read back in the order they were put.
  auto found = interference_.find(edge.agent_pid);
  if (found == interference_.end())
    found = interference_.emplace(edge.agent_pid, std::vector<InterferenceEdge>())
                .first;
  found->second.push_back(edge);
  return {};
}

StoreResult<std::vector<InterferenceEdge>> InMemoryKernelStore::get_interference(
    std::string_view agent_pid) const {
  // An agent with no edges reads as an empty list, not as a failure.
  return find_copy(interference_, agent_pid)
      .value_or(std::vector<InterferenceEdge>());
}

// ---- audit -----------------------------------------------------------------

StoreResult<void> InMemoryKernelStore::append_audit(
    const KernelAuditEntry& entry) {
  // Unlike insert_or_assign, try_emplace leaves an existing entry untouched, so a recorded audit
  // entry cannot be overwritten. Entries sharing a timestamp live side by side as long as their
  // ids differ.
  const auto [it, inserted] =
      audit_.try_emplace(std::pair(entry.timestamp, entry.audit_id), entry);
  if (!inserted) return audit_key_taken(audit_key(entry.timestamp, entry.audit_id));
  return {};
}

StoreResult<std::vector<KernelAuditEntry>> InMemoryKernelStore::list_audit_range(
    int64_t from, int64_t to) const {
  std::vector<KernelAuditEntry> entries;
  if (from > to) return entries;
  // Both ends are included. The empty id sorts before any other, so the walk starts at the first
  // entry of time `from`; a range of 10 to 20 takes entries at 10 and at 20.
  for (auto it = audit_.lower_bound({from, std::string()});
       it != audit_.end() && it->first.first <= to; ++it)
    entries.push_back(it->second);
  return entries;
}

StoreResult<std::vector<KernelAuditEntry>> InMemoryKernelStore::list_agent_audit(
    std::string_view agent_pid, std::size_t limit) const {
  std::vector<KernelAuditEntry> entries;
  // Walking from the newest entry back makes the limit keep the latest ones, and the reversal then
  // restores ascending order. With entries at 1, 2, 3 and a limit of 2, it collects 3 and 2 and
  // returns 2, 3. A limit of 0 gives an empty list.
  for (auto it = audit_.rbegin(); it != audit_.rend() && entries.size() < limit;
       ++it)
    if (it->second.agent_pid == agent_pid) entries.push_back(it->second);
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// ---- receipts, agents, sessions, ports -------------------------------------

StoreResult<void> InMemoryKernelStore::put_scitt_receipt(
    const ScittReceipt& receipt) {
  put_copy(scitt_, receipt.statement_id, receipt);
  return {};
}

StoreResult<std::optional<ScittReceipt>> InMemoryKernelStore::get_scitt_receipt(
    std::string_view statement_id) const {
  return find_copy(scitt_, statement_id);
}

StoreResult<void> InMemoryKernelStore::put_agent(const AgentControlBlock& acb) {
  put_copy(agents_, acb.agent_pid, acb);
  return {};
}

StoreResult<std::optional<AgentControlBlock>> InMemoryKernelStore::get_agent(
    std::string_view agent_pid) const {
  return find_copy(agents_, agent_pid);
}

StoreResult<std::vector<AgentControlBlock>> InMemoryKernelStore::list_agents()
    const {
  return all_values(agents_);
}

StoreResult<void> InMemoryKernelStore::put_session(
    const SessionEnvelope& session) {
  put_copy(sessions_, session.session_id, session);
  return {};
}

StoreResult<std::optional<SessionEnvelope>> InMemoryKernelStore::get_session(
    std::string_view session_id) const {
  return find_copy(sessions_, session_id);
}

StoreResult<std::vector<SessionEnvelope>> InMemoryKernelStore::list_sessions()
    const {
  return all_values(sessions_);
}

StoreResult<void> InMemoryKernelStore::put_port(const Port& port) {
  put_copy(ports_, port.port_id, port);
  return {};
}

StoreResult<std::optional<Port>> InMemoryKernelStore::get_port(
    std::string_view port_id) const {
  return find_copy(ports_, port_id);
}

StoreResult<std::vector<Port>> InMemoryKernelStore::list_ports(
    std::string_view owner_pid) const {
  std::vector<Port> ports;
  // Ports are keyed by their own id, so finding those of one owner means going through all of
  // them.
  for (const auto& [key, port] : ports_)
    if (port.owner_pid == owner_pid) ports.push_back(port);
  return ports;
}

// ---- policies and delegations ----------------------------------------------

StoreResult<void> InMemoryKernelStore::put_policy(
    const ExecutionPolicy& policy) {
  // One policy is kept per role. get_policy must derive its key through the same role_key, or it
  // would miss what was stored here.
  put_copy(policies_, role_key(policy.role), policy);
  return {};
}

StoreResult<std::optional<ExecutionPolicy>> InMemoryKernelStore::get_policy(
    const AgentRole& role) const {
  return find_copy(policies_, role_key(role));
}

StoreResult<std::vector<ExecutionPolicy>> InMemoryKernelStore::list_policies()
    const {
  return all_values(policies_);
}

StoreResult<void> InMemoryKernelStore::put_delegation(
    const DelegationChain& chain) {
  put_copy(delegations_, chain.chain_cid, chain);
  return {};
}

StoreResult<std::optional<DelegationChain>> InMemoryKernelStore::get_delegation(
    std::string_view chain_cid) const {
  return find_copy(delegations_, chain_cid);
}

StoreResult<std::vector<DelegationChain>> InMemoryKernelStore::list_delegations(
    std::string_view subject) const {
  std::vector<DelegationChain> chains;
  for (const auto& [key, chain] : delegations_) {
    // A chain is listed once however many of its proofs name the subject; a chain without proofs
    // is never listed.
    const bool names_subject =
        std::any_of(chain.proofs.begin(), chain.proofs.end(),
                    [&](const DelegationProof& p) { return p.subject == subject; });
    if (names_subject) chains.push_back(chain);
  }
  return chains;
}

// ---- write-ahead lists and whole collections -------------------------------

StoreResult<void> InMemoryKernelStore::wal_put(
    std::string_view key, const std::vector<WalEntry>& entries) {
  // Replaces the whole list under the key. To add one entry, a caller has to pass the earlier ones
  // along with it.
  put_copy(wal_, std::string(key), entries);
  return {};
}

StoreResult<std::vector<WalEntry>> InMemoryKernelStore::wal_read(
    std::string_view key) const {
  // A key never written, one that was cleared and one holding an empty list all read the same.
  return find_copy(wal_, key).value_or(std::vector<WalEntry>());
}

StoreResult<void> InMemoryKernelStore::wal_clear(std::string_view key) {
  // Looking up first lets the view serve as the key and the iterator do the erasing. Clearing an
  // absent key succeeds, so repeating the call does no harm.
  const auto found = wal_.find(key);
  if (found != wal_.end()) wal_.erase(found);
  return {};
}

StoreResult<std::vector<MemPacket>> InMemoryKernelStore::list_packets() const {
  return all_values(packets_);
}

}  // namespace qel
