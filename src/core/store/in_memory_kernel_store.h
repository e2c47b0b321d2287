/*
 * Keeps one ordered map per kind of record, so walking a map from its start already gives the
 * order the KernelStore listings promise, with no sort. Packets need two maps: one holds the
 * packets, the other the CIDs of each namespace, and puts and deletes have to keep the pair in
 * step. No lock sits beside the maps, so keeping a write apart from other calls is left to the
 * caller.
 */
#pragma once
// The kernel store that keeps every record in ordered in-memory maps; its
// records end with it. No operation fails, except an audit entry whose
// (timestamp, audit id) is already stored.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/store/kernel_store.h"

namespace qel {

class InMemoryKernelStore final : public KernelStore {
 public:
  InMemoryKernelStore() = default;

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
  // The limit counts from the newest end while the result runs oldest first: with entries at times
  // 1, 2, 3 and 4, a limit of 2 gives 3, then 4.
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
  // std::string compares with char_traits<char>, i.e. as unsigned bytes, so
  // every map walks in the byte order of its keys; std::less<> lets string
  // views look keys up without a copy.
  template <class T>
  using ByText = std::map<std::string, T, std::less<>>;
  // (text, sn): the text in byte order, then sn numerically.
  template <class T>
  using BySequence = std::map<std::pair<std::string, uint64_t>, T>;

  ByText<MemPacket> packets_;  // keyed by the CID's binary form
  // Holds CIDs rather than packets, so a listing looks each one up in packets_. A put must check
  // the list before it appends, or a packet stored twice would be listed twice.
  ByText<std::vector<std::string>> namespace_index_;  // CIDs' binary forms
  // The numeric sn puts 9 before 10, which the text keys "a:9" and "a:10" would reverse. Windows
  // of one namespace lie side by side, so a listing can start at (ns, 0) and stop at the first
  // other namespace.
  BySequence<RangeWindow> windows_;
  BySequence<StateVector> state_vectors_;
  ByText<std::vector<InterferenceEdge>> interference_;
  // Timestamps compare signed, so -5 comes before 3; entries with equal timestamps follow the byte
  // order of their ids, where "10" precedes "9". No map here is keyed by agent, so an agent's
  // entries are found by looking through this one.
  std::map<std::pair<int64_t, std::string>, KernelAuditEntry> audit_;
  ByText<ScittReceipt> scitt_;
  ByText<AgentControlBlock> agents_;
  ByText<SessionEnvelope> sessions_;
  ByText<Port> ports_;
  // Policies list by the text of the role, so "Compactor" comes before "Reader".
  ByText<ExecutionPolicy> policies_;  // keyed by role key
  // Subjects sit inside the proofs, not in the key, so a search by subject has to look through the
  // chains.
  ByText<DelegationChain> delegations_;
  ByText<std::vector<WalEntry>> wal_;
};

}  // namespace qel
