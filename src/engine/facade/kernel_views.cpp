/*
 * Builds the view records from the kernel's tables in three layers. The *_of functions convert a
 * single record, the functions taking a Kernel select, count and order such records, and the
 * engine_* functions run those through read_view on the shared handle. The returned records own
 * their strings, so they stay valid after the kernel is unlocked and changed. Pointers and string
 * views into the tables are used only as working data within one read.
 */
#include "engine/facade/kernel_views.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

namespace qel {

// The pointers refer to the control blocks inside the kernel's table, so they hold only as long as
// that table is not changed. Sorting pointers orders the agents without copying their blocks.
std::vector<const AgentControlBlock*> agents_by_pid(const Kernel& kernel) {
  std::vector<const AgentControlBlock*> agents;
  agents.reserve(kernel.agents().size());
  for (const auto& [pid, agent] : kernel.agents()) agents.push_back(&agent);
  std::sort(agents.begin(), agents.end(),
            [](const AgentControlBlock* a, const AgentControlBlock* b) {
              return a->agent_pid < b->agent_pid;
            });
  return agents;
}

AgentDetail agent_detail_of(const AgentControlBlock& agent) {
  AgentDetail d;
  d.pid = agent.agent_pid;
  d.name = agent.agent_name;
  d.status = std::string(snake_name(agent.status));
  d.namespace_ = agent.namespace_;
  d.total_packets = agent.total_packets;
  d.total_tokens = agent.total_tokens_consumed;
  d.total_cost_usd = agent.total_cost_usd;
  d.memory_used_packets = agent.memory_region.used_packets;
  d.memory_quota_packets = agent.memory_region.quota_packets;
  // This counts the sessions listed in the agent's own block; kernel_stats instead counts open
  // sessions by scanning the session table.
  d.active_sessions = agent.active_sessions.size();
  d.registered_at = agent.registered_at;
  d.last_active_at = agent.last_active_at;
  d.model = agent.model;
  d.role = agent.agent_role;
  d.phase = std::string(pascal_name(agent.phase));
  return d;
}

SessionInfo session_info_of(const SessionEnvelope& session) {
  SessionInfo s;
  s.session_id = session.session_id;
  s.agent_id = session.agent_id;
  s.namespace_ = session.namespace_;
  s.label = session.label;
  s.packet_count = session.packet_cids.size();
  s.total_tokens = session.total_tokens;
  s.started_at = session.started_at;
  s.ended_at = session.ended_at;
  // Derived from the end time and not stored separately, so the flag and ended_at agree in each
  // view built here.
  s.is_active = !session.ended_at.has_value();
  s.tier = std::string(pascal_name(session.tier));
  return s;
}

AuditEntryView audit_entry_view_of(const KernelAuditEntry& entry) {
  AuditEntryView v;
  v.audit_id = entry.audit_id;
  v.timestamp = entry.timestamp;
  // The enums become text here, while the optional fields below are copied as they are, so an
  // absent target, reason, error or duration stays absent in the view.
  v.operation = std::string(pascal_name(entry.operation));
  v.agent_pid = entry.agent_pid;
  v.target = entry.target;
  v.outcome = std::string(pascal_name(entry.outcome));
  v.reason = entry.reason;
  v.error = entry.error;
  v.duration_us = entry.duration_us;
  return v;
}

// The totals are table sizes; the active counts and the namespace count need one pass over the
// agents and one over the sessions.
KernelStats kernel_stats(const Kernel& kernel) {
  KernelStats s;
  s.total_packets = kernel.packets().size();
  s.total_agents = kernel.agents().size();
  s.total_sessions = kernel.sessions().size();
  s.total_audit_entries = kernel.audit_log().size();
  // The set holds views of the strings in the agent table, which is safe from dangling because the
  // loop binds each agent by reference. Agents living in "a", "a" and "b" give a count of 2.
  std::unordered_set<std::string_view> homes;
  for (const auto& [pid, agent] : kernel.agents()) {
    if (agent.status == AgentStatus::Running) ++s.active_agents;
    homes.insert(agent.namespace_);
  }
  s.namespaces = homes.size();
  for (const auto& [id, session] : kernel.sessions())
    if (!session.ended_at) ++s.active_sessions;
  s.sealed_packets = kernel.sealed().size();
  return s;
}

std::vector<NamespaceInfo> list_namespaces(const Kernel& kernel) {
  // The keys view the agents' own namespace strings, not the name inside the mapped record. That
  // keeps them intact when the records are moved out at the end.
  std::map<std::string_view, NamespaceInfo> by_name;  // byte-wise order
  // Visiting the agents in pid order means each namespace's pid list comes out ascending without a
  // sort of its own.
  for (const AgentControlBlock* agent : agents_by_pid(kernel)) {
    // An entry is created only for a name not met before, so the packet count is looked up once
    // per namespace. Three agents living in "ops" cause one lookup and add three pids to the same
    // entry.
    auto [it, first_sight] = by_name.try_emplace(agent->namespace_);
    if (first_sight) {
      it->second.name = agent->namespace_;
      it->second.packet_count = kernel.namespace_packet_count(agent->namespace_);
    }
    it->second.agents.push_back(agent->agent_pid);
  }
  std::vector<NamespaceInfo> out;
  out.reserve(by_name.size());
  for (auto& [name, info] : by_name) out.push_back(std::move(info));
  return out;
}

std::optional<NamespaceInfo> namespace_info(const Kernel& kernel,
                                            const std::string& namespace_) {
  NamespaceInfo info;
  info.name = namespace_;
  info.packet_count = kernel.namespace_packet_count(namespace_);
  if (const auto* home = kernel.agents_at_home(namespace_)) {
    // The list is copied because sorting in place would reorder the kernel's own index. Only
    // pointers are copied, not the control blocks.
    std::vector<const AgentControlBlock*> agents = *home;
    std::sort(agents.begin(), agents.end(),
              [](const AgentControlBlock* a, const AgentControlBlock* b) {
                return a->agent_pid < b->agent_pid;
              });
    info.agents.reserve(agents.size());
    for (const AgentControlBlock* agent : agents) info.agents.push_back(agent->agent_pid);
  }
  // Either part alone is enough for a result: a namespace with 5 packets and no residents comes
  // back with an empty agent list, although list_namespaces leaves it out.
  if (info.packet_count == 0 && info.agents.empty()) return std::nullopt;
  return info;
}

std::vector<SessionInfo> list_sessions(const Kernel& kernel) {
  std::vector<SessionInfo> out;
  out.reserve(kernel.sessions().size());
  for (const auto& [id, session] : kernel.sessions()) out.push_back(session_info_of(session));
  // The id settles equal start times, so the result does not depend on the table's iteration
  // order. Sessions c at 100, b at 200 and a at 200 come out as a, b, c. Ids compare as text, so
  // "session:10" sorts before "session:9".
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.session_id < b.session_id;
  });
  return out;
}

std::vector<AgentDetail> list_agents(const Kernel& kernel) {
  std::vector<AgentDetail> out;
  out.reserve(kernel.agents().size());
  for (const AgentControlBlock* agent : agents_by_pid(kernel))
    out.push_back(agent_detail_of(*agent));
  return out;
}

std::optional<AgentDetail> agent_detail(const Kernel& kernel, const std::string& pid) {
  const AgentControlBlock* agent = kernel.get_agent(pid);
  // A null pointer means the kernel knows no agent with this pid, which the caller sees as an
  // absent value.
  if (agent == nullptr) return std::nullopt;
  return agent_detail_of(*agent);
}

std::vector<AuditEntryView> audit_tail(const Kernel& kernel, uint64_t limit) {
  const auto& log = kernel.audit_log();
  // The minimum is taken in 64 bits before the cast, so the count never exceeds the log size and
  // the subtraction below cannot wrap. With 10 entries, a limit of 3 copies indexes 7 to 9, and a
  // limit of 50 copies all from index 0.
  const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(limit, log.size()));
  std::vector<AuditEntryView> out;
  out.reserve(count);
  for (std::size_t i = log.size() - count; i < log.size(); ++i)
    out.push_back(audit_entry_view_of(log[i]));
  return out;
}

// Scans backwards from the newest entry and stops once enough are found. The index runs one past
// the entry it looks at, so the unsigned counter ends at 0 without wrapping. For a log by A, B, A,
// A and a limit of 2, the entries at indexes 3 and 2 are returned for A. A limit of 0 reads no
// entry.
std::vector<AuditEntryView> audit_by_agent(const Kernel& kernel,
                                           const std::string& agent_pid,
                                           uint64_t limit) {
  std::vector<AuditEntryView> out;
  const auto& log = kernel.audit_log();
  // Only the entries it keeps are built.
  for (std::size_t i = log.size(); i > 0 && out.size() < limit; --i)
    if (log.agent_pid_at(i - 1) == agent_pid) out.push_back(audit_entry_view_of(log[i - 1]));
  return out;
}

// A view only reads the kernel, so an allocation failure while one is built
// leaves the kernel as it was and usable.
namespace {

// The auto return type drops a reference, so the caller receives a value. A pointer or string view
// inside that value would still reach into the kernel after the lock is gone, so a view passed
// here must return records that own their data.
template <class View>
auto read_view(const KernelHandle& kernel, View&& view) {
  return kernel.all_or_nothing(std::forward<View>(view));
}

}  // namespace

KernelStats engine_kernel_stats(const KernelHandle& kernel) {
  return read_view(kernel, [&](const Kernel& locked) { return kernel_stats(locked); });
}

std::vector<NamespaceInfo> engine_list_namespaces(const KernelHandle& kernel) {
  return read_view(kernel, [&](const Kernel& locked) { return list_namespaces(locked); });
}

// The name is captured by reference, which is enough because the lambda runs before this call
// returns.
std::optional<NamespaceInfo> engine_namespace_info(const KernelHandle& kernel,
                                                   const std::string& namespace_) {
  return read_view(kernel,
                   [&](const Kernel& locked) { return namespace_info(locked, namespace_); });
}

std::vector<SessionInfo> engine_list_sessions(const KernelHandle& kernel) {
  return read_view(kernel, [&](const Kernel& locked) { return list_sessions(locked); });
}

std::vector<AgentDetail> engine_list_agents(const KernelHandle& kernel) {
  return read_view(kernel, [&](const Kernel& locked) { return list_agents(locked); });
}

std::optional<AgentDetail> engine_agent_detail(const KernelHandle& kernel,
                                               const std::string& pid) {
  return read_view(kernel, [&](const Kernel& locked) { return agent_detail(locked, pid); });
}

// The limit is compared with the log size inside the locked read, so the range fits the log as it
// stands at that moment.
std::vector<AuditEntryView> engine_audit_tail(const KernelHandle& kernel, uint64_t limit) {
  return read_view(kernel, [&](const Kernel& locked) { return audit_tail(locked, limit); });
}

// The whole backward scan runs inside the locked read. An agent with fewer entries than the limit
// costs a pass over the entire live log.
std::vector<AuditEntryView> engine_audit_by_agent(const KernelHandle& kernel,
                                                  const std::string& agent_pid,
                                                  uint64_t limit) {
  return read_view(kernel, [&](const Kernel& locked) {
    return audit_by_agent(locked, agent_pid, limit);
  });
}

}  // namespace qel
