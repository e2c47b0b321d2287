#pragma once
// Read-only pictures of the kernel: totals, namespaces, sessions, agents and
// audit entries, copied out of its tables into small view records. Reading
// them sends no kernel operation and appends nothing to the audit log.
//
// Each view comes in two forms: a function of a kernel the caller already
// holds, and an engine_* function of the shared handle that locks the
// kernel itself for the one read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/facade/kernel_handle.h"

namespace qel {

struct KernelStats {
  uint64_t total_packets = 0;
  uint64_t total_agents = 0;
  uint64_t total_sessions = 0;       // open or closed
  uint64_t total_audit_entries = 0;  // live log only, not the archive
  uint64_t active_agents = 0;        // status running
  uint64_t active_sessions = 0;      // no end time
  uint64_t namespaces = 0;           // distinct home namespaces of the agents
  uint64_t sealed_packets = 0;       // stored packets in the sealed set

  bool operator==(const KernelStats&) const = default;
};

struct NamespaceInfo {
  std::string name;
  uint64_t packet_count = 0;        // packets the namespace index lists
  std::vector<std::string> agents;  // pids living there, ascending

  bool operator==(const NamespaceInfo&) const = default;
};

struct SessionInfo {
  std::string session_id;
  std::string agent_id;
  std::string namespace_;
  std::optional<std::string> label;
  uint64_t packet_count = 0;
  uint64_t total_tokens = 0;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  bool is_active = false;  // no end time
  std::string tier;        // "Hot", "Warm", "Cold", "Archive"

  bool operator==(const SessionInfo&) const = default;
};

struct AgentDetail {
  std::string pid;
  std::string name;
  std::string status;  // lower case: "running"
  std::string namespace_;
  uint64_t total_packets = 0;
  uint64_t total_tokens = 0;
  double total_cost_usd = 0.0;
  uint64_t memory_used_packets = 0;
  uint64_t memory_quota_packets = 0;
  uint64_t active_sessions = 0;
  int64_t registered_at = 0;
  int64_t last_active_at = 0;
  std::optional<std::string> model;
  std::optional<std::string> role;  // the free role text given at registration
  std::string phase;                // PascalCase: "ReadOnly"

  bool operator==(const AgentDetail&) const = default;
};

struct AuditEntryView {
  std::string audit_id;
  int64_t timestamp = 0;
  std::string operation;  // PascalCase: "MemWrite"
  std::string agent_pid;
  std::optional<std::string> target;
  std::string outcome;    // PascalCase: "Denied"
  std::optional<std::string> reason;
  std::optional<std::string> error;
  std::optional<uint64_t> duration_us;

  bool operator==(const AuditEntryView&) const = default;
};

KernelStats kernel_stats(const Kernel& kernel);
// One entry per home namespace of an agent, by name ascending (byte-wise).
// A namespace that holds packets but is no agent's home is not listed.
std::vector<NamespaceInfo> list_namespaces(const Kernel& kernel);
// The namespace exactly as given; absent when it holds no packet and no
// agent lives there.
std::optional<NamespaceInfo> namespace_info(const Kernel& kernel,
                                            const std::string& namespace_);
// Newest first by start time; equal start times by session id ascending.
std::vector<SessionInfo> list_sessions(const Kernel& kernel);
// By pid ascending (byte-wise, so pid:000002 before pid:000010).
std::vector<AgentDetail> list_agents(const Kernel& kernel);
std::optional<AgentDetail> agent_detail(const Kernel& kernel, const std::string& pid);
// The last `limit` entries of the live log, oldest first.
std::vector<AuditEntryView> audit_tail(const Kernel& kernel, uint64_t limit);
// The agent's newest `limit` entries of the live log, newest first.
std::vector<AuditEntryView> audit_by_agent(const Kernel& kernel,
                                           const std::string& agent_pid,
                                           uint64_t limit);

AgentDetail agent_detail_of(const AgentControlBlock& agent);
// The agents by pid ascending, so that every listing built from the agent
// table is the same from run to run.
std::vector<const AgentControlBlock*> agents_by_pid(const Kernel& kernel);
SessionInfo session_info_of(const SessionEnvelope& session);
AuditEntryView audit_entry_view_of(const KernelAuditEntry& entry);

KernelStats engine_kernel_stats(const KernelHandle& kernel);
std::vector<NamespaceInfo> engine_list_namespaces(const KernelHandle& kernel);
std::optional<NamespaceInfo> engine_namespace_info(const KernelHandle& kernel,
                                                   const std::string& namespace_);
std::vector<SessionInfo> engine_list_sessions(const KernelHandle& kernel);
std::vector<AgentDetail> engine_list_agents(const KernelHandle& kernel);
std::optional<AgentDetail> engine_agent_detail(const KernelHandle& kernel,
                                               const std::string& pid);
std::vector<AuditEntryView> engine_audit_tail(const KernelHandle& kernel, uint64_t limit);
std::vector<AuditEntryView> engine_audit_by_agent(const KernelHandle& kernel,
                                                  const std::string& agent_pid,
                                                  uint64_t limit);

}  // namespace qel
