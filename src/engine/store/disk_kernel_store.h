#pragma once
// The kernel store kept in one SQLite file: 13 tables of compact JSON values
// under byte-ordered blob keys. The file stays exclusively locked from open
// until the store is destroyed, so a second open of the same file, in this
// process or another, fails at once. Every call is one transaction: a call
// that fails leaves the file as it was.
//
// Failures are StoreErrors carrying SQLite's text, or "Serialize: ..." for a
// record whose JSON would not read back (refused before anything is written)
// and "Deserialize: ..." for a stored value that does not read, and
// "Corrupt: packet {cid} does not match its stored bytes" for a packet whose
// value was altered in the file (packet_rows.h).
#include <memory>
#include <string_view>

#include "core/store/kernel_store.h"
#include "engine/store/sqlite_database.h"

namespace qel {

class DiskKernelStore final : public KernelStore {
 public:
  // Opens the store file at `path`, creating it (mode 0666 before the umask)
  // and its tables when missing. Fails with "Failed to open qeldb at
  // <path>: <reason>" when the path is empty, the file cannot be created or
  // opened, is locked by another open store, is not a SQLite database, or is
  // a database of another program. A failed open removes the file it
  // created, unless another store has taken it meanwhile; a file that was
  // there is left as it was.
  static StoreResult<DiskKernelStore> open(std::string_view path);

  StoreResult<void> put_packet(const MemPacket& packet) override;
  StoreResult<std::optional<MemPacket>> get_packet(
      const Cid& cid) const override;
  StoreResult<std::vector<MemPacket>> list_namespace_packets(
      std::string_view ns) const override;
  StoreResult<void> delete_packet(const Cid& cid) override;

  StoreResult<void> put_window(const RangeWindow& window) override;
  StoreResult<std::optional<RangeWindow>> get_window(
      std::string_view ns, uint64_t sn) const override;
  StoreResult<std::vector<RangeWindow>> list_windows(
      std::string_view ns) const override;

  StoreResult<void> put_state_vector(const StateVector& sv) override;
  StoreResult<std::optional<StateVector>> get_state_vector(
      std::string_view agent_pid, uint64_t sn) const override;
  StoreResult<std::vector<StateVector>> list_state_vectors(
      std::string_view agent_pid) const override;

  StoreResult<void> put_interference(const InterferenceEdge& edge) override;
  StoreResult<std::vector<InterferenceEdge>> get_interference(
      std::string_view agent_pid) const override;

  StoreResult<void> append_audit(const KernelAuditEntry& entry) override;
  StoreResult<std::vector<KernelAuditEntry>> list_audit_range(
      int64_t from, int64_t to) const override;
  StoreResult<std::vector<KernelAuditEntry>> list_agent_audit(
      std::string_view agent_pid, std::size_t limit) const override;

  StoreResult<void> put_scitt_receipt(const ScittReceipt& receipt) override;
  StoreResult<std::optional<ScittReceipt>> get_scitt_receipt(
      std::string_view statement_id) const override;

  StoreResult<void> put_agent(const AgentControlBlock& acb) override;
  StoreResult<std::optional<AgentControlBlock>> get_agent(
      std::string_view agent_pid) const override;
  StoreResult<std::vector<AgentControlBlock>> list_agents() const override;

  StoreResult<void> put_session(const SessionEnvelope& session) override;
  StoreResult<std::optional<SessionEnvelope>> get_session(
      std::string_view session_id) const override;

  StoreResult<void> put_port(const Port& port) override;
  StoreResult<std::optional<Port>> get_port(
      std::string_view port_id) const override;
  StoreResult<std::vector<Port>> list_ports(
      std::string_view owner_pid) const override;

  StoreResult<void> put_policy(const ExecutionPolicy& policy) override;
  StoreResult<std::optional<ExecutionPolicy>> get_policy(
      const AgentRole& role) const override;
  StoreResult<std::vector<ExecutionPolicy>> list_policies() const override;

  StoreResult<void> put_delegation(const DelegationChain& chain) override;
  StoreResult<std::optional<DelegationChain>> get_delegation(
      std::string_view chain_cid) const override;
  StoreResult<std::vector<DelegationChain>> list_delegations(
      std::string_view subject) const override;

  StoreResult<void> wal_put(std::string_view key,
                            const std::vector<WalEntry>& entries) override;
  StoreResult<std::vector<WalEntry>> wal_read(
      std::string_view key) const override;
  StoreResult<void> wal_clear(std::string_view key) override;

  StoreResult<std::vector<SessionEnvelope>> list_sessions() const override;
  StoreResult<std::vector<MemPacket>> list_packets() const override;

 private:
  explicit DiskKernelStore(std::shared_ptr<SqliteDatabase> db)
      : db_(std::move(db)) {}

  // Shared by copies of the store; the connection closes, and the file lock
  // ends, with the last of them.
  std::shared_ptr<SqliteDatabase> db_;
};

}  // namespace qel
