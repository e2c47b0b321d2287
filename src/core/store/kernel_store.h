#pragma once
// The storage interface for kernel records. Two implementations:
// InMemoryKernelStore (ordered maps, lives with the process) and
// DiskKernelStore (one SQLite file, src/engine/store/).
//
// Both give the same answers:
//   - whole-collection listings, list_ports and list_delegations run in byte
//     order of the record's key (packets: the binary form of the CID);
//   - list_windows and list_state_vectors return the records of exactly the
//     given text, in ascending sequence number;
//   - audit listings run in (timestamp, audit id) order, timestamps compared
//     as signed numbers; list_audit_range includes both bounds, and
//     list_agent_audit returns the agent's newest `limit` entries, oldest
//     first;
//   - a packet is listed once in its namespace, however often it is put;
//   - list_delegations keeps a chain when any of its proofs names the
//     subject;
//   - an audit entry whose (timestamp, audit id) is already stored is
//     refused, never replaced.
// Every other put replaces what its key held. Gets of a missing key give no
// record, listings of nothing an empty list. Records are taken by reference
// and copied; records returned belong to the caller.
//
// Writes need exclusive access to a store; reads (the const operations) may
// run side by side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/cid/cid.h"
#include "core/enums/agent_role.h"
#include "core/records/control/agent_control_block.h"
#include "core/records/control/delegation_proof.h"
#include "core/records/control/execution_policy.h"
#include "core/records/control/kernel_audit_entry.h"
#include "core/records/control/port.h"
#include "core/records/memory/interference_edge.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/range_window.h"
#include "core/records/memory/scitt_receipt.h"
#include "core/records/memory/session_envelope.h"
#include "core/records/memory/state_vector.h"
#include "core/store/store_error.h"
#include "core/store/store_result.h"

namespace qel {

class KernelStore {
 public:
  virtual ~KernelStore() = default;

  // Stores the packet under its index CID and lists the CID in the list of
  // its namespace ("" when it has none), once.
  virtual StoreResult<void> put_packet(const MemPacket& packet) = 0;
  virtual StoreResult<std::optional<MemPacket>> get_packet(
      const Cid& cid) const = 0;
  // The stored packets of the namespace's list, in list order; listed CIDs
  // whose packet is gone are skipped.
  virtual StoreResult<std::vector<MemPacket>> list_namespace_packets(
      std::string_view ns) const = 0;
  // Removes the packet, if stored, and its CID from every namespace list
  // (a list that becomes empty stays, empty).
  virtual StoreResult<void> delete_packet(const Cid& cid) = 0;

  virtual StoreResult<void> put_window(const RangeWindow& window) = 0;
  virtual StoreResult<std::optional<RangeWindow>> get_window(
      std::string_view ns, uint64_t sn) const = 0;
  virtual StoreResult<std::vector<RangeWindow>> list_windows(
      std::string_view ns) const = 0;

  virtual StoreResult<void> put_state_vector(const StateVector& sv) = 0;
  virtual StoreResult<std::optional<StateVector>> get_state_vector(
      std::string_view agent_pid, uint64_t sn) const = 0;
  virtual StoreResult<std::vector<StateVector>> list_state_vectors(
      std::string_view agent_pid) const = 0;

  // Appends the edge to its agent's list (no check for an equal edge).
  virtual StoreResult<void> put_interference(const InterferenceEdge& edge) = 0;
  virtual StoreResult<std::vector<InterferenceEdge>> get_interference(
      std::string_view agent_pid) const = 0;

  virtual StoreResult<void> append_audit(const KernelAuditEntry& entry) = 0;
  virtual StoreResult<std::vector<KernelAuditEntry>> list_audit_range(
      int64_t from, int64_t to) const = 0;
  virtual StoreResult<std::vector<KernelAuditEntry>> list_agent_audit(
      std::string_view agent_pid, std::size_t limit) const = 0;

  // Keyed by the receipt's statement_id (not its receipt_id).
  virtual StoreResult<void> put_scitt_receipt(const ScittReceipt& receipt) = 0;
  virtual StoreResult<std::optional<ScittReceipt>> get_scitt_receipt(
      std::string_view statement_id) const = 0;

  virtual StoreResult<void> put_agent(const AgentControlBlock& acb) = 0;
  virtual StoreResult<std::optional<AgentControlBlock>> get_agent(
      std::string_view agent_pid) const = 0;
  virtual StoreResult<std::vector<AgentControlBlock>> list_agents() const = 0;

  virtual StoreResult<void> put_session(const SessionEnvelope& session) = 0;
  virtual StoreResult<std::optional<SessionEnvelope>> get_session(
      std::string_view session_id) const = 0;

  virtual StoreResult<void> put_port(const Port& port) = 0;
  virtual StoreResult<std::optional<Port>> get_port(
      std::string_view port_id) const = 0;
  // The ports whose owner_pid equals the text.
  virtual StoreResult<std::vector<Port>> list_ports(
      std::string_view owner_pid) const = 0;

  // Keyed by the role key of the policy's role (see role_key.h).
  virtual StoreResult<void> put_policy(const ExecutionPolicy& policy) = 0;
  virtual StoreResult<std::optional<ExecutionPolicy>> get_policy(
      const AgentRole& role) const = 0;
  virtual StoreResult<std::vector<ExecutionPolicy>> list_policies() const = 0;

  virtual StoreResult<void> put_delegation(const DelegationChain& chain) = 0;
  virtual StoreResult<std::optional<DelegationChain>> get_delegation(
      std::string_view chain_cid) const = 0;
  // The chains with at least one proof whose subject equals the text.
  virtual StoreResult<std::vector<DelegationChain>> list_delegations(
      std::string_view subject) const = 0;

  // Replaces the key's write-ahead list with a copy of `entries`.
  virtual StoreResult<void> wal_put(std::string_view key,
                                    const std::vector<WalEntry>& entries) = 0;
  virtual StoreResult<std::vector<WalEntry>> wal_read(
      std::string_view key) const = 0;
  virtual StoreResult<void> wal_clear(std::string_view key) = 0;

  virtual StoreResult<std::vector<SessionEnvelope>> list_sessions() const = 0;
  virtual StoreResult<std::vector<MemPacket>> list_packets() const = 0;

 protected:
  KernelStore() = default;
  KernelStore(const KernelStore&) = default;
  KernelStore(KernelStore&&) = default;
  KernelStore& operator=(const KernelStore&) = default;
  KernelStore& operator=(KernelStore&&) = default;
};

}  // namespace qel
