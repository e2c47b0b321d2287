/*
 * Builds one record of each kind from a few arguments and fills the rest with constants, so a test
 * spells out just the key and the marker it cares about. No clock or random source is read here,
 * and the store tests count on that: they build a record a second time with the same arguments and
 * expect it to equal the stored one. Packets and log entries take their identifiers from
 * sample_cid, whose first digest byte also decides their order.
 */
#pragma once
// Small, distinct records for store tests: each carries the fields that its
// store key is made of, plus a marker that tells two versions apart.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cid/cid.h"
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

namespace qel::testing {

// A version-1 SHA-256 identifier whose digest is `first` followed by `fill`.
inline Cid sample_cid(uint8_t first, uint8_t fill = 0x5a) {
  // A SHA-256 digest has 32 bytes. Identifiers with the same fill differ in the first byte alone,
  // so they sort by `first`: sample_cid(1) comes before sample_cid(3).
  std::vector<uint8_t> digest(32, fill);
  digest[0] = first;
  return Cid::new_v1(0x71, Multihash::wrap(0x12, digest));
}

inline MemPacket sample_packet(uint8_t id, std::optional<std::string> ns,
                               const std::string& text = "hello") {
  // The identifier passed here is filled with 0x11 and so differs from the packet's own, which has
  // the default fill, even for the same id. The time follows the id: 3 gives 1700000000003.
  MemPacket packet = MemPacket::create(
      PacketType::Input, JsonValue{{"text", text}}, sample_cid(id, 0x11),
      "user:ada", "pipe:main", Source{SourceKind::User, "user:ada"},
      1700000000000 + id);
  // Overwrites the identifier after creation, so it depends on the id and not on the content. Two
  // packets with one id and different texts therefore share a key, which the replacement tests
  // need.
  packet.index.packet_cid = sample_cid(id);
  packet.namespace_ = std::move(ns);
  packet.content.tags = {"tag-" + text};
  return packet;
}

// The namespace and sn form the key; page is the marker that tells two windows under one key
// apart.
inline RangeWindow sample_window(const std::string& ns, uint64_t sn,
                                 const std::string& page = "page") {
  RangeWindow window;
  window.namespace_ = ns;
  window.sn = sn;
  window.page_code = page;
  window.agent_pid = "pid:000001";
  return window;
}

// The namespace is fixed, so records of different pids still share it and a listing by pid cannot
// pass by matching the namespace.
inline StateVector sample_state_vector(const std::string& pid, uint64_t sn,
                                       const std::string& summary = "state") {
  StateVector sv;
  sv.agent_pid = pid;
  sv.sn = sn;
  sv.namespace_ = "ns:agent";
  sv.summary = summary;
  return sv;
}

// The edge spans one step, and the removed entity repeats its start: from_sn 4 gives to_sn 5 and
// "entity-4".
inline InterferenceEdge sample_edge(const std::string& pid, uint64_t from_sn,
                                    double confidence = 0.5) {
  InterferenceEdge edge;
  edge.agent_pid = pid;
  edge.from_sn = from_sn;
  edge.to_sn = from_sn + 1;
  edge.confidence = confidence;
  edge.delta.entities_removed = {"entity-" + std::to_string(from_sn)};
  return edge;
}

inline KernelAuditEntry sample_audit(int64_t timestamp, const std::string& id,
                                     const std::string& pid,
                                     const std::string& reason = "") {
  KernelAuditEntry entry;
  entry.audit_id = id;
  entry.timestamp = timestamp;
  entry.operation = KernelOperation::MemWrite;
  entry.agent_pid = pid;
  // An empty reason leaves the field unset, so a test that dereferences it has to pass a text.
  if (!reason.empty()) entry.reason = reason;
  return entry;
}

inline ScittReceipt sample_receipt(const std::string& receipt_id,
                                   const std::string& statement_id) {
  ScittReceipt receipt;
  receipt.receipt_id = receipt_id;
  receipt.statement_id = statement_id;
  receipt.log_entry = 7;
  return receipt;
}

inline AgentControlBlock sample_agent(const std::string& pid,
                                      const std::string& name = "agent") {
  return AgentControlBlock::create(pid, name, "ns:" + name, 1700000000000);
}

inline SessionEnvelope sample_session(const std::string& id,
                                      const std::string& label = "") {
  SessionEnvelope session =
      SessionEnvelope::create(id, "pid:000001", "ns:s", 1700000000000);
  // As with the audit reason, an empty label means that the field keeps its initial state.
  if (!label.empty()) session.label = label;
  return session;
}

inline Port sample_port(const std::string& id, const std::string& owner) {
  Port port;
  port.port_id = id;
  port.owner_pid = owner;
  port.created_at = 1700000000000;
  return port;
}

// Allows a single operation, so a test can append another to get a changed policy for the same
// role.
inline ExecutionPolicy sample_policy(const AgentRole& role) {
  ExecutionPolicy policy;
  policy.role = role;
  policy.allowed_ops = {KernelOperation::MemRead};
  return policy;
}

// Proof identifiers join chain and subject, as in "chain:1/S". An empty subject list gives a chain
// without proofs.
inline DelegationChain sample_chain(const std::string& chain_cid,
                                    std::initializer_list<std::string> subjects) {
  DelegationChain chain;
  chain.chain_cid = chain_cid;
  for (const auto& subject : subjects) {
    DelegationProof proof;
    proof.proof_cid = chain_cid + "/" + subject;
    proof.issuer = "pid:000001";
    proof.subject = subject;
    chain.proofs.push_back(std::move(proof));
  }
  return chain;
}

// The id sets both the identifier and the time, so entries with different ids are unequal.
inline WalEntry sample_wal_entry(uint8_t id, uint64_t tokens = 10) {
  WalEntry entry;
  entry.cid = sample_cid(id);
  entry.timestamp = 1700000000000 + id;
  entry.token_count = tokens;
  return entry;
}

}  // namespace qel::testing
