// Packets with their namespace lists, range windows, state vectors and
// interference edges.
#include <algorithm>

#include "core/store/store_keys.h"
#include "engine/store/disk_kernel_store.h"
#include "engine/store/packet_rows.h"
#include "engine/store/store_records.h"

namespace qel {
namespace {

// A namespace list: the binary CIDs of its packets, each written as an array
// of byte numbers.
using StoredCidList = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> cid_bytes(const Cid& cid) { return cid.to_bytes(); }

std::string_view as_key(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The namespace's list, empty when it has none. A list that does not read is
// an error: treating it as empty would drop its entries on the next write.
StoreResult<StoredCidList> read_cid_list(SqliteDatabase& db, std::string_view ns) {
  auto stored = read_value(db, StoreTable::NamespaceIndex, ns);
  if (!stored) return std::move(stored).error();
  if (!stored.value()) return StoredCidList();
  return decode_stored<StoredCidList>(*stored.value());
}

StoreResult<void> write_cid_list(SqliteDatabase& db, std::string_view ns,
                                 const StoredCidList& list) {
  std::string value;
  value.reserve(2 + list.size() * 40 * 4);
  to_json(list, value);
  return write_value(db, StoreTable::NamespaceIndex, ns, value);
}

// The records of exactly `text` in a (text, sn)-keyed table, sn ascending.
// The walk covers every key that begins with "{text}:"; keys of longer texts
// ("{text}:x:5") are told apart by their keys alone and never decoded.
template <class T>
StoreResult<std::vector<T>> list_sequence(SqliteDatabase& db, StoreTable table,
                                          std::string_view text) {
  std::string prefix(text);
  prefix += ':';
  std::string end(text);
  end += ';';  // the byte after ':', so [prefix, end) is the prefix range
  return read_transaction(db, [&]() -> StoreResult<std::vector<T>> {
    std::vector<std::pair<uint64_t, T>> found;
    auto walked = walk_values(
        db, table, prefix, std::string_view(end),
        [&](std::string_view key, std::string_view value) -> StoreResult<bool> {
          const auto sn = sequence_of(key, prefix);
          if (!sn) return true;
          auto record = decode_stored<T>(value);
          if (!record) return std::move(record).error();
          found.emplace_back(*sn, std::move(record).value());
          return true;
        });
    if (!walked) return std::move(walked).error();
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> records;
    records.reserve(found.size());
    for (auto& [sn, record] : found) records.push_back(std::move(record));
    return records;
  });
}

}  // namespace

// ---- packets and the namespace index ---------------------------------------

StoreResult<void> DiskKernelStore::put_packet(const MemPacket& packet) {
  const std::vector<uint8_t> cid = cid_bytes(packet.index.packet_cid);
  auto value = encode_stored(packet);
  if (!value) return std::move(value).error();
  const std::string_view ns =
      packet.namespace_ ? std::string_view(*packet.namespace_) : std::string_view();
  SqliteDatabase& db = *db_;
  return write_transaction(db, [&]() -> StoreResult<void> {
    auto written = write_packet_row(db, as_key(cid), value.value());
    if (!written) return written;
    auto list = read_cid_list(db, ns);
    if (!list) return std::move(list).error();
    StoredCidList& cids = list.value();
    if (std::find(cids.begin(), cids.end(), cid) != cids.end()) return {};
    cids.push_back(cid);
    return write_cid_list(db, ns, cids);
  });
}

StoreResult<std::optional<MemPacket>> DiskKernelStore::get_packet(
    const Cid& cid) const {
  const std::vector<uint8_t> key = cid_bytes(cid);
  SqliteDatabase& db = *db_;
  return read_transaction(db, [&] { return read_packet_row(db, as_key(key)); });
}

StoreResult<std::vector<MemPacket>> DiskKernelStore::list_namespace_packets(
    std::string_view ns) const {
  SqliteDatabase& db = *db_;
  return read_transaction(db, [&]() -> StoreResult<std::vector<MemPacket>> {
    auto list = read_cid_list(db, ns);
    if (!list) return std::move(list).error();
    std::vector<MemPacket> packets;
    packets.reserve(list.value().size());
    for (const auto& cid : list.value()) {
      auto packet = read_packet_row(db, as_key(cid));
      if (!packet) return std::move(packet).error();
      if (packet.value()) packets.push_back(std::move(*packet.value()));
    }
    return packets;
  });
}

StoreResult<void> DiskKernelStore::delete_packet(const Cid& cid) {
  const std::vector<uint8_t> key = cid_bytes(cid);
  SqliteDatabase& db = *db_;
  return write_transaction(db, [&]() -> StoreResult<void> {
    auto removed = remove_value(db, StoreTable::Packets, as_key(key));
    if (!removed) return removed;
    // Every list naming the CID loses it; a list that does not read fails the
    // whole delete rather than being skipped or overwritten.
    std::vector<std::pair<std::string, StoredCidList>> changed;
    auto walked = walk_values(
        db, StoreTable::NamespaceIndex, "", std::nullopt,
        [&](std::string_view ns, std::string_view value) -> StoreResult<bool> {
          auto list = decode_stored<StoredCidList>(value);
          if (!list) return std::move(list).error();
          if (std::erase(list.value(), key) > 0)
            changed.emplace_back(std::string(ns), std::move(list).value());
          return true;
        });
    if (!walked) return walked;
    for (const auto& [ns, list] : changed) {
      auto written = write_cid_list(db, ns, list);
      if (!written) return written;
    }
    return {};
  });
}

StoreResult<std::vector<MemPacket>> DiskKernelStore::list_packets() const {
  SqliteDatabase& db = *db_;
  return read_transaction(db, [&] { return read_packet_rows(db); });
}

// ---- windows and state vectors ---------------------------------------------

StoreResult<void> DiskKernelStore::put_window(const RangeWindow& window) {
  return put_record(*db_, StoreTable::Windows,
                    sequence_key(window.namespace_, window.sn), window);
}

StoreResult<std::optional<RangeWindow>> DiskKernelStore::get_window(
    std::string_view ns, uint64_t sn) const {
  return get_record<RangeWindow>(*db_, StoreTable::Windows, sequence_key(ns, sn));
}

StoreResult<std::vector<RangeWindow>> DiskKernelStore::list_windows(
    std::string_view ns) const {
  return list_sequence<RangeWindow>(*db_, StoreTable::Windows, ns);
}

StoreResult<void> DiskKernelStore::put_state_vector(const StateVector& sv) {
  return put_record(*db_, StoreTable::StateVectors,
                    sequence_key(sv.agent_pid, sv.sn), sv);
}

StoreResult<std::optional<StateVector>> DiskKernelStore::get_state_vector(
    std::string_view agent_pid, uint64_t sn) const {
  return get_record<StateVector>(*db_, StoreTable::StateVectors,
                                 sequence_key(agent_pid, sn));
}

StoreResult<std::vector<StateVector>> DiskKernelStore::list_state_vectors(
    std::string_view agent_pid) const {
  return list_sequence<StateVector>(*db_, StoreTable::StateVectors, agent_pid);
}

// ---- interference edges ----------------------------------------------------

StoreResult<void> DiskKernelStore::put_interference(
    const InterferenceEdge& edge) {
  // Checked alone first, so an edge that would not read back never spoils
  // its agent's list.
  auto checked = encode_stored(edge);
  if (!checked) return std::move(checked).error();
  SqliteDatabase& db = *db_;
  return write_transaction(db, [&]() -> StoreResult<void> {
    std::vector<InterferenceEdge> edges;
    auto stored = read_value(db, StoreTable::Interference, edge.agent_pid);
    if (!stored) return std::move(stored).error();
    if (stored.value()) {
      auto decoded = decode_stored<std::vector<InterferenceEdge>>(*stored.value());
      if (!decoded) return std::move(decoded).error();
      edges = std::move(decoded).value();
    }
    edges.push_back(edge);
    std::string value;
    value.reserve(stored.value() ? stored.value()->size() + checked.value().size() + 1
                                 : 128);
    to_json(edges, value);
    return write_value(db, StoreTable::Interference, edge.agent_pid, value);
  });
}

StoreResult<std::vector<InterferenceEdge>> DiskKernelStore::get_interference(
    std::string_view agent_pid) const {
  auto edges = get_record<std::vector<InterferenceEdge>>(
      *db_, StoreTable::Interference, agent_pid);
  if (!edges) return std::move(edges).error();
  return std::move(edges).value().value_or(std::vector<InterferenceEdge>());
}

}  // namespace qel
