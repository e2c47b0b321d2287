#pragma once
// The payload records of the agent, memory, session, grant and maintenance
// operations. Each handler accepts exactly its own record (MemPromote and
// MemDemote share MemTierChange).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/enums/region_enums.h"
#include "core/kernel/syscall_payload.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/memory_enums.h"

namespace qel::payload {

struct AgentRegister {
  std::string agent_name;
  std::string namespace_;
  std::optional<std::string> agent_role;
  std::optional<std::string> model;
  std::optional<std::string> framework;
};

struct AgentTerminate {
  std::optional<std::string> target_pid;  // absent: the caller
  std::string reason;                     // stored as termination_reason
};

struct MemAlloc {
  uint64_t quota_packets = 0;  // 0: no limit
  uint64_t quota_tokens = 0;
  uint64_t quota_bytes = 0;
  EvictionPolicy eviction_policy = EvictionPolicy::Lru;
};

struct MemWrite {
  MemPacket packet;
};

struct MemRead {
  Cid cid;
};

struct MemEvict {
  std::vector<Cid> cids;  // empty: the oldest packets of the caller
  uint64_t count = 0;     // most packets evicted when `cids` is empty
};

struct MemTierChange {
  Cid cid;
  MemoryTier tier = MemoryTier::Hot;
};

struct MemSeal {
  std::vector<Cid> cids;  // empty: the caller's whole region and namespace
};

struct SessionCreate {
  std::string session_id;
  std::optional<std::string> label;
  std::optional<std::string> parent_session_id;
};

struct SessionClose {
  std::string session_id;
};

struct SessionCompress {
  std::string session_id;
  std::string algorithm;
  std::string summary;
};

struct AccessGrant {
  std::string namespace_;
  std::string grantee_pid;
  bool read = false;
  bool write = false;
  std::optional<int64_t> expires_at;  // absent or 0: permanent
};

struct AccessRevoke {
  std::string namespace_;
  std::string grantee_pid;
};

struct AccessCheck {
  std::string namespace_;
  std::string access;  // "read" or "write"
};

// What the binding sends with IntegrityCheck; no handler reads it.
struct IntegrityCheck {};

}  // namespace qel::payload
