// The audit log, receipts, agents, sessions, ports, policies, delegation
// chains and write-ahead lists.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/store/store_keys.h"
#include "engine/store/disk_kernel_store.h"
#include "engine/store/store_records.h"

namespace qel {
namespace {

// The audit table also holds each entry's timestamp and agent pid, indexed,
// so that both listings read only the rows they return.
constexpr std::string_view kInsertAudit =
    "INSERT INTO audit (k, v, ts, pid) VALUES (?, ?, ?, ?)";
// Both ends of the range are included, and the key orders entries that share a timestamp. INDEXED
// BY makes SQLite refuse the statement if the index cannot be used, instead of quietly scanning
// the table.
constexpr std::string_view kAuditByTime =
    "SELECT v FROM audit INDEXED BY audit_by_time "
    "WHERE ts >= ? AND ts <= ? ORDER BY ts, k";
// Descending order makes LIMIT keep the newest entries; list_agent_audit turns them round again.
constexpr std::string_view kAuditByAgent =
    "SELECT v FROM audit INDEXED BY audit_by_agent "
    "WHERE pid = ? ORDER BY ts DESC, k DESC LIMIT ?";

// Runs an audit query and decodes every row it returns.
StoreResult<std::vector<KernelAuditEntry>> read_audit_rows(SqliteQuery& query) {
  // One row that fails to decode fails the whole listing, so a caller gets every matching entry or
  // an error, not a list with gaps.
  std::vector<KernelAuditEntry> entries;
  for (;;) {
    auto row = query.next();
    if (!row) return std::move(row).error();
    // A false value marks the end of the rows, unlike the failed result above, so a query without
    // matches gives an empty list.
    if (!row.value()) return entries;
    auto entry = decode_stored<KernelAuditEntry>(query.column_blob(0));
    if (!entry) return std::move(entry).error();
    entries.push_back(std::move(entry).value());
  }
}

}  // namespace

// ---- audit -----------------------------------------------------------------

StoreResult<void> DiskKernelStore::append_audit(const KernelAuditEntry& entry) {
  const std::string key = audit_key(entry.timestamp, entry.audit_id);
  // Encoded before the transaction starts, so an entry that cannot be stored is refused without
  // touching the database.
  auto value = encode_stored(entry);
  if (!value) return std::move(value).error();
  SqliteDatabase& db = *db_;
  return write_transaction(db, [&]() -> StoreResult<void> {
    auto q = db.query(kInsertAudit);
    if (!q) return std::move(q).error();
    SqliteQuery& insert = q.value();
    insert.bind_blob(1, key);
    insert.bind_blob(2, value.value());
    // The timestamp and pid columns repeat fields of the encoded entry. The listings filter and
    // sort on the columns but return the decoded value, so both must come from the same entry.
    insert.bind_int64(3, entry.timestamp);
    insert.bind_blob(4, entry.agent_pid);
    auto inserted = insert.run();
    // A plain INSERT refuses a second entry with the same key instead of replacing the first,
    // which keeps the log append-only. That case gets an error naming the key; other failures pass
    // through unchanged. The code is read straight after the insert, before another statement can
    // change it.
    if (!inserted && insert.last_error_code() == SQLITE_CONSTRAINT_PRIMARYKEY)
      return audit_key_taken(key);
    return inserted;
  });
}

StoreResult<std::vector<KernelAuditEntry>> DiskKernelStore::list_audit_range(
    int64_t from, int64_t to) const {
  // A reversed range matches nothing and is answered without a transaction; equal bounds still
  // select the entries of that one timestamp.
  if (from > to) return std::vector<KernelAuditEntry>();
  SqliteDatabase& db = *db_;
  return read_transaction(db, [&]() -> StoreResult<std::vector<KernelAuditEntry>> {
    auto q = db.query(kAuditByTime);
    if (!q) return std::move(q).error();
    q.value().bind_int64(1, from);
    q.value().bind_int64(2, to);
    return read_audit_rows(q.value());
  });
}

StoreResult<std::vector<KernelAuditEntry>> DiskKernelStore::list_agent_audit(
    std::string_view agent_pid, std::size_t limit) const {
  if (limit == 0) return std::vector<KernelAuditEntry>();
  const auto max_rows = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // SQLite takes LIMIT as a signed 64-bit number and treats a negative one as no limit. A `limit`
  // of 2^64 - 1 cast directly would become -1, so it is capped at 2^63 - 1 first.
  const auto rows = static_cast<int64_t>(std::min<uint64_t>(limit, max_rows));
  SqliteDatabase& db = *db_;
  return read_transaction(db, [&]() -> StoreResult<std::vector<KernelAuditEntry>> {
    auto q = db.query(kAuditByAgent);
    if (!q) return std::move(q).error();
    q.value().bind_blob(1, agent_pid);
    q.value().bind_int64(2, rows);
    auto newest_first = read_audit_rows(q.value());
    if (!newest_first) return newest_first;
    // Callers get the newest `limit` entries, oldest first: for timestamps 1 to 5 and a limit of 2
    // the query yields 5, 4 and this returns 4, 5.
    std::reverse(newest_first.value().begin(), newest_first.value().end());
    return newest_first;
  });
}

// ---- receipts, agents, sessions, ports -------------------------------------

StoreResult<void> DiskKernelStore::put_scitt_receipt(const ScittReceipt& receipt) {
  // The key is taken from the record itself, here and in the other puts of this group, so a record
  // cannot be filed under an id that differs from its own.
  return put_record(*db_, StoreTable::Scitt, receipt.statement_id, receipt);
}

StoreResult<std::optional<ScittReceipt>> DiskKernelStore::get_scitt_receipt(
    std::string_view statement_id) const {
  return get_record<ScittReceipt>(*db_, StoreTable::Scitt, statement_id);
}

StoreResult<void> DiskKernelStore::put_agent(const AgentControlBlock& acb) {
  return put_record(*db_, StoreTable::Agents, acb.agent_pid, acb);
}

StoreResult<std::optional<AgentControlBlock>> DiskKernelStore::get_agent(
    std::string_view agent_pid) const {
  return get_record<AgentControlBlock>(*db_, StoreTable::Agents, agent_pid);
}

StoreResult<std::vector<AgentControlBlock>> DiskKernelStore::list_agents() const {
  return list_all_records<AgentControlBlock>(*db_, StoreTable::Agents);
}

StoreResult<void> DiskKernelStore::put_session(const SessionEnvelope& session) {
  return put_record(*db_, StoreTable::Sessions, session.session_id, session);
}

StoreResult<std::optional<SessionEnvelope>> DiskKernelStore::get_session(
    std::string_view session_id) const {
  return get_record<SessionEnvelope>(*db_, StoreTable::Sessions, session_id);
}

StoreResult<std::vector<SessionEnvelope>> DiskKernelStore::list_sessions() const {
  return list_all_records<SessionEnvelope>(*db_, StoreTable::Sessions);
}

StoreResult<void> DiskKernelStore::put_port(const Port& port) {
  return put_record(*db_, StoreTable::Ports, port.port_id, port);
}

StoreResult<std::optional<Port>> DiskKernelStore::get_port(
    std::string_view port_id) const {
  return get_record<Port>(*db_, StoreTable::Ports, port_id);
}

StoreResult<std::vector<Port>> DiskKernelStore::list_ports(
    std::string_view owner_pid) const {
  // Ports are keyed by port id, so the owner can only be matched on the decoded record, not looked
  // up by key.
  return list_records<Port>(*db_, StoreTable::Ports, [&](const Port& port) {
    return port.owner_pid == owner_pid;
  });
}

// ---- policies and delegations ----------------------------------------------

StoreResult<void> DiskKernelStore::put_policy(const ExecutionPolicy& policy) {
  // get_policy has to build its key with the same role_key, or a stored policy would not be found.
  return put_record(*db_, StoreTable::Policies, role_key(policy.role), policy);
}

StoreResult<std::optional<ExecutionPolicy>> DiskKernelStore::get_policy(
    const AgentRole& role) const {
  return get_record<ExecutionPolicy>(*db_, StoreTable::Policies, role_key(role));
}

StoreResult<std::vector<ExecutionPolicy>> DiskKernelStore::list_policies() const {
  return list_all_records<ExecutionPolicy>(*db_, StoreTable::Policies);
}

StoreResult<void> DiskKernelStore::put_delegation(const DelegationChain& chain) {
  return put_record(*db_, StoreTable::Delegations, chain.chain_cid, chain);
}

StoreResult<std::optional<DelegationChain>> DiskKernelStore::get_delegation(
    std::string_view chain_cid) const {
  return get_record<DelegationChain>(*db_, StoreTable::Delegations, chain_cid);
}

StoreResult<std::vector<DelegationChain>> DiskKernelStore::list_delegations(
    std::string_view subject) const {
  return list_records<DelegationChain>(
      *db_, StoreTable::Delegations, [&](const DelegationChain& chain) {
        // The subject may stand in any proof of the chain, not just the last. A chain naming it in
        // several proofs is still listed once, and one without proofs is not listed.
        return std::any_of(
            chain.proofs.begin(), chain.proofs.end(),
            [&](const DelegationProof& proof) { return proof.subject == subject; });
      });
}

// ---- write-ahead lists -----------------------------------------------------

StoreResult<void> DiskKernelStore::wal_put(std::string_view key,
                                           const std::vector<WalEntry>& entries) {
  // The whole list is one record under `key`, so its entries are written together and an empty
  // list is stored as a record too.
  return put_record(*db_, StoreTable::Wal, key, entries);
}

StoreResult<std::vector<WalEntry>> DiskKernelStore::wal_read(
    std::string_view key) const {
  auto entries = get_record<std::vector<WalEntry>>(*db_, StoreTable::Wal, key);
  if (!entries) return std::move(entries).error();
  // A key with no record reads as an empty list, so callers cannot tell it from a stored empty
  // one; a failed read has already been returned as an error above.
  return std::move(entries).value().value_or(std::vector<WalEntry>());
}

StoreResult<void> DiskKernelStore::wal_clear(std::string_view key) {
  SqliteDatabase& db = *db_;
  // remove_value is run inside a write transaction opened here, so a failed clear leaves the
  // stored list in place.
  return write_transaction(db, [&] { return remove_value(db, StoreTable::Wal, key); });
}

}  // namespace qel
