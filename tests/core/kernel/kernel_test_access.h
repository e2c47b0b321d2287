#pragma once
// Test access to a kernel's private state: counters and agent fields that
// no operation sets, a hand-driven clock, and the parts no accessor shows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/kernel/kernel.h"
#include "core/kernel/manual_clock.h"
#include "core/kernel/saturating.h"

namespace qel {

class KernelTestAccess {
 public:
  static void set_next_audit_id(Kernel& k, uint64_t next) {
    k.next_audit_id_ = next;
  }
  // Sets the most entries the log keeps (0: none, every entry goes
  // straight to the archive). A cap below the log's length takes effect at
  // once: the oldest entries past it move to the archive, each move whole,
  // and the cap changes once they have all moved.
  static void set_audit_cap(Kernel& k, uint64_t cap) {
    while (!k.audit_log_.empty() && k.audit_log_.size() > cap) {
      k.audit_log_.move_front_to(k.audit_archive_);
      k.archived_count_ = saturating_add<uint64_t>(k.archived_count_, 1);
    }
    k.audit_cap_ = cap;
  }
  static AgentControlBlock& agent(Kernel& k, const std::string& pid) {
    return k.agents_.at(pid);
  }
  static void set_role(Kernel& k, const std::string& pid, AgentRole role) {
    k.agents_.at(pid).role = std::move(role);
  }
  static void set_usage(Kernel& k, const std::string& pid, uint64_t tokens,
                        double cost) {
    AgentControlBlock& a = k.agents_.at(pid);
    a.total_tokens_consumed = tokens;
    a.total_cost_usd = cost;
  }
  static void add_mount(Kernel& k, const std::string& pid, NamespaceMount m) {
    k.agents_.at(pid).namespace_mounts.push_back(std::move(m));
  }

  static const PacketTable& packet_table(const Kernel& k) { return k.packets_; }
  static const Kernel::TextMap<std::unordered_set<Cid>>& window_members(const Kernel& k) {
    return k.context_window_members_;
  }
  static const AgentCardIndex& card_index(const Kernel& k) { return k.agent_card_index_; }
  static const std::optional<Sha256Digest>& last_audit_digest(const Kernel& k) {
    return k.last_audit_hash_;
  }
};

}  // namespace qel
